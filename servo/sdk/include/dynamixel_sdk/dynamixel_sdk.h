// Umbrella header of the servo SDK subset this project implements (same name as the maker's SDK's).
#ifndef CAMARM_DYNAMIXEL_SDK_H_
#define CAMARM_DYNAMIXEL_SDK_H_

#include "packet_handler.h"
#include "port_handler.h"

#endif  // CAMARM_DYNAMIXEL_SDK_H_
