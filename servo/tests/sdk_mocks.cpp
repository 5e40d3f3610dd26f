// SPDX-License-Identifier: Apache-2.0
// The SDK's factory functions, for tests: they return what the test put into SdkFactory.
#include "sdk_mocks.hpp"

SdkFactory &SdkFactory::instance() {
  static SdkFactory factory;
  return factory;
}

// Defined through the names of the SDK the build chose.
camarm::sdk::PortHandler *camarm::sdk::PortHandler::getPortHandler(const char *portName) {
  SdkFactory &factory = SdkFactory::instance();
  factory.portNames.emplace_back(portName);
  factory.events.emplace_back("getPortHandler");
  if (factory.portHandlers.empty()) return nullptr;
  camarm::sdk::PortHandler *handler = factory.portHandlers.front();
  factory.portHandlers.pop_front();
  return handler;
}

camarm::sdk::PacketHandler *camarm::sdk::PacketHandler::getPacketHandler(float protocolVersion) {
  SdkFactory &factory = SdkFactory::instance();
  factory.versions.push_back(protocolVersion);
  factory.events.emplace_back("getPacketHandler");
  const auto found = factory.packetHandlers.find(protocolVersion);
  return found == factory.packetHandlers.end() ? nullptr : found->second;
}
