#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Reads the three joints' positions: from DEVICE, or from a simulated chain when none is given.

    read_servos.py [DEVICE] [--protocol 1.0|2.0] [--baud RATE]

Prints the joint angles in radians and each servo's raw position.
"""

import argparse
import contextlib
import sys

import camarm


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("device", nargs="?")
    parser.add_argument("--protocol", type=float, default=2.0)
    parser.add_argument("--baud", type=int, default=1000000)
    args = parser.parse_args()
    with contextlib.ExitStack() as stack:
        device = args.device
        if device is None:
            chain = stack.enter_context(camarm.sim.ServoSim(args.protocol, [1, 2, 3]))
            device = chain.device
        bus = stack.enter_context(camarm.servo.ServoBus(device, protocol=args.protocol, baud=args.baud))
        try:
            angles = bus.read_current_joint_position()
            commands = bus.read_current_joint_position_cmds()
        except camarm.ServoError as error:
            for failure in error.failures:
                print(f"ID {failure.id}: {failure.text}", file=sys.stderr)
            return 1
    print("angles:", " ".join(f"{a:.4f}" for a in angles))
    print("positions:", " ".join(str(c) for c in commands))
    return 0


if __name__ == "__main__":
    sys.exit(main())
