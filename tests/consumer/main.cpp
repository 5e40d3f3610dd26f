// SPDX-License-Identifier: Apache-2.0
#include <iostream>
#include <string>

#include <camarm/ParamStore.hpp>
#ifdef WITH_SERVO
#include <camarm/ServoBus.hpp>
#include <camarm/servo_sdk.hpp>
#endif

int main(int argc, char **argv) {
  const std::string file = std::string(argc > 1 ? argv[1] : ".") + "/color_params.yml";
  int v[6] = {};
  if (!writeColorParameters(file, 1, 2, 3, 4, 5, 6) || !readColorParameters(file, v[0], v[1], v[2], v[3], v[4], v[5]) ||
      v[5] != 6)
    return 1;
#ifdef WITH_SERVO
  ServoBus bus;  // linking is the point: no device is touched
  if (bus.convertAngleToJointCmd(0.0f) != 511) return 1;
  // The SDK the package was built with, through its own header and library.
  camarm::sdk::PacketHandler *packet = camarm::sdk::PacketHandler::getPacketHandler(1.0f);
  if (packet == nullptr || packet->getProtocolVersion() != 1.0f) return 1;
  if (bus.lastResult(1).commResult != camarm::sdk::kCommNotAvailable) return 1;
#endif
  std::cout << "consumer: ok" << std::endl;
  return 0;
}
