# SPDX-License-Identifier: Apache-2.0
"""camarm.servo over camarm.sim: ServoBus's operations, each fault as ServoError, the scan, refused arguments."""

import errno
import logging
import math
import threading

import pytest

import camarm
from camarm import servo, sim

GOAL_POSITION, PRESENT_POSITION, TORQUE_ENABLE, CONTROL_MODE, RETURN_DELAY = 30, 37, 24, 11, 5
COMM_RX_TIMEOUT, COMM_RX_CORRUPT = -3001, -3002


def prompt_chain(*args, **kwargs):
    """A simulated chain whose servos answer as they read the instruction. The bus waits for a reply as
    long as the SDK does (34 ms at 1 Mbit/s); the servos' return delay is a timer in the simulator, one
    more wake-up that a loaded machine can make that late, which a test must not fail for."""
    simulated = sim.ServoSim(*args, **kwargs)
    for servo_id in simulated.ids():
        simulated.set_register(servo_id, RETURN_DELAY, 0)
    return simulated


@pytest.fixture(params=[2.0, 1.0], ids=["protocol2", "protocol1"])
def chain(request):
    with prompt_chain(request.param, [1, 2, 3]) as simulated:
        yield request.param, simulated


def test_joint_angles_go_out_and_come_back_with_the_third_joint_negated(chain):
    protocol, simulated = chain
    with servo.ServoBus(simulated.device, protocol=protocol) as bus:
        bus.enable_torque(True)
        bus.send_target_joint_position([0.5, -1.0, 0.25])
        commands = [simulated.register(i, GOAL_POSITION) for i in (1, 2, 3)]
        assert commands == [bus.convert_angle_to_joint_cmd(a) for a in (0.5, -1.0, -0.25)]
        angles = bus.read_current_joint_position()
        assert angles == [bus.convert_joint_cmd_to_angle(commands[0]), bus.convert_joint_cmd_to_angle(commands[1]),
                          -bus.convert_joint_cmd_to_angle(commands[2])]
        assert angles == pytest.approx([0.5, -1.0, 0.25], abs=0.006)  # within a step of 0.0051
        assert bus.read_current_joint_position_cmds() == commands
        assert [simulated.register(i, TORQUE_ENABLE) for i in (1, 2, 3)] == [1, 1, 1]


def test_sync_operations_do_what_the_per_servo_ones_do(chain):
    protocol, simulated = chain
    with servo.ServoBus(simulated.device, protocol=protocol) as bus:
        bus.sync_send_target_joint_position([0.5, -1.0, 0.25])
        synced = bus.sync_read_current_joint_position()  # answered: the sync write before it was taken
        assert synced == bus.read_current_joint_position()
        commands = [simulated.register(i, GOAL_POSITION) for i in (1, 2, 3)]
        assert commands == [bus.convert_angle_to_joint_cmd(a) for a in (0.5, -1.0, -0.25)]
        bus.sync_send_target_joint_velocity([43.0, -1.0, 1.0])
        bus.read_current_joint_position()
        assert [simulated.register(i, 32) for i in (1, 2, 3)] == [1, 1024, 1024]


def test_sync_read_of_a_silent_servo_raises_naming_it():
    with prompt_chain(2.0, [1, 2, 3], faults={2: "noreply"}) as simulated:
        with servo.ServoBus(simulated.device) as bus:
            with pytest.raises(camarm.ServoError) as raised:
                bus.sync_read_current_joint_position()
            assert [f.id for f in raised.value.failures] == [2, 3]
            assert raised.value.failures[0].comm_result == COMM_RX_TIMEOUT


def test_command_level_writes_and_settings_reach_every_servo(chain):
    protocol, simulated = chain
    with servo.ServoBus(simulated.device, protocol=protocol) as bus:
        bus.set_control_mode(1)
        bus.send_target_joint_position_cmds([100, 200, 300])
        bus.send_target_joint_velocity([10.0, -10.0, 0.0])
        assert [simulated.register(i, CONTROL_MODE) for i in (1, 2, 3)] == [1, 1, 1]
        assert [simulated.register(i, GOAL_POSITION) for i in (1, 2, 3)] == [100, 200, 300]
        velocity = [bus.convert_joint_velocity_to_joint_cmd(v) for v in (10.0, -10.0, 0.0)]
        assert [simulated.register(i, 32) for i in (1, 2, 3)] == velocity
        bus.send_target_joint_velocity_cmds([5, 1029, 0])
        assert [simulated.register(i, 32) for i in (1, 2, 3)] == [5, 1029, 0]


def test_a_refused_write_raises_with_the_servos_error_byte():
    with prompt_chain(2.0) as simulated, servo.ServoBus(simulated.device) as bus:
        bus.enable_torque(True)
        with pytest.raises(camarm.ServoError) as raised:
            bus.set_control_mode(1)  # EEPROM, shut while torque is on
        assert [f.id for f in raised.value.failures] == [1, 2, 3]
        assert (raised.value.comm_result, raised.value.error) == (0, 7)


FAULTS = [
    # (fault, delay ms, the faulty servo's result code or None for an answer, error byte set, others succeed)
    ("noreply", 0, COMM_RX_TIMEOUT, False, True),
    ("crc", 0, COMM_RX_CORRUPT, False, True),
    ("error", 0, 0, True, True),
    ("delay", 250, COMM_RX_TIMEOUT, False, False),  # the late reply may cost the next servo too
    ("flood", 0, None, False, False),  # noise without end after the servo's first instruction
]
HARMLESS = [("otherid", 0), ("stray", 0), ("long", 0), ("delay", 5), ("none", 0)]


@pytest.mark.parametrize("case", FAULTS, ids=lambda c: c[0] + (f"_{c[1]}ms" if c[1] else ""))
def test_a_faulty_servo_raises_servo_error_naming_it(case):
    fault, delay, result, error_set, others_succeed = case
    with prompt_chain(2.0, faults={2: (fault, delay)}) as simulated, servo.ServoBus(simulated.device) as bus:
        with pytest.raises(camarm.ServoError) as raised:
            bus.read_current_joint_position()
        failed = {f.id: f for f in raised.value.failures}
        assert 2 in failed
        if others_succeed:
            assert list(failed) == [2]
        if result is not None:
            assert failed[2].comm_result == result
        else:
            assert failed[2].comm_result != 0
        assert (failed[2].error != 0) == error_set
        assert failed[2].text and failed[2].text in str(raised.value)
        assert raised.value.id == min(failed) and raised.value.operation == "read_current_joint_position"


@pytest.mark.parametrize("fault,delay", HARMLESS)
def test_faults_the_layer_reads_past_do_not_raise(fault, delay):
    with prompt_chain(2.0, faults={2: (fault, delay)}) as simulated, servo.ServoBus(simulated.device) as bus:
        assert bus.read_current_joint_position_cmds() == [512, 512, 512]
        assert bus.last_result(2).comm_result == 0


def test_threads_sharing_a_bus_take_turns_on_the_line():
    with prompt_chain(2.0) as simulated, servo.ServoBus(simulated.device) as bus:
        simulated.set_register(2, PRESENT_POSITION, 300)
        errors = []

        def read_many():
            for _ in range(15):
                try:
                    assert bus.read_current_joint_position_cmds() == [512, 300, 512]
                    assert bus.last_result(2).comm_result == 0
                except Exception as error:  # noqa: BLE001 - reported by the main thread
                    errors.append(error)

        threads = [threading.Thread(target=read_many) for _ in range(3)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        assert errors == []


def test_log_lines_go_to_the_camarm_servo_logger(caplog):
    caplog.set_level(logging.INFO, logger="camarm.servo")
    with prompt_chain(2.0) as simulated, servo.ServoBus(simulated.device):
        pass
    assert [r.getMessage() for r in caplog.records] == [
        "[INFO](ServoBus::openPort) Succeeded to open the port!",
        "[INFO](ServoBus::setBaudRate) Succeeded to change the baudrate!",
        "[INFO](ServoBus::closePort) Succeeded to close the port!"]


def test_a_device_that_does_not_open_raises_port_error_with_errno(tmp_path):
    with pytest.raises(camarm.PortError) as raised:
        servo.ServoBus(str(tmp_path / "ttyUSB9")).open()
    assert raised.value.errno == errno.ENOENT and "ttyUSB9" in str(raised.value)
    plain = tmp_path / "plain"
    plain.write_text("")
    with pytest.raises(camarm.PortError) as raised:
        servo.ServoBus(str(plain)).open()
    assert raised.value.errno == errno.ENOTTY


def test_scan_finds_servos_at_their_protocol_and_rate():
    with prompt_chain(2.0, [1, 7], baud=57600) as simulated:
        found = servo.scan(simulated.device, protocols=[2.0], rates=[1000000, 57600])
    assert found == [servo.FoundServo(2.0, 57600, 1, 350), servo.FoundServo(2.0, 57600, 7, 350)]
    with prompt_chain(1.0, [4]) as simulated:
        assert servo.scan(simulated.device, protocols=[1.0], rates=[1000000]) == [servo.FoundServo(1.0, 1000000, 4, 350)]


def test_scan_of_a_missing_device_raises_port_error(tmp_path):
    with pytest.raises(camarm.PortError, match="nothing"):
        servo.scan(str(tmp_path / "nothing"), protocols=[2.0], rates=[1000000])


REFUSED = [
    # (name, call on an open bus, error, words the message must hold)
    ("two_angles", lambda b: b.send_target_joint_position([0.1, 0.2]), ValueError, "3 elements"),
    ("angles_as_string", lambda b: b.send_target_joint_position("abc"), TypeError, "sequence of 3"),
    ("angle_not_a_number", lambda b: b.send_target_joint_position([0.1, "x", 0.3]), TypeError, "numbers"),
    ("command_too_large", lambda b: b.send_target_joint_position_cmds([1, 2, 70000]), ValueError, "70000"),
    ("command_as_float", lambda b: b.send_target_joint_velocity_cmds([1.5, 2, 3]), TypeError, "integers"),
    ("command_negative", lambda b: b.send_target_joint_velocity_cmds([1, -2, 3]), ValueError, "-2"),
]


@pytest.mark.parametrize("case", REFUSED, ids=lambda c: c[0])
def test_wrong_arguments_are_refused_before_anything_is_sent(case):
    _, call, error, words = case
    with prompt_chain(2.0) as simulated, servo.ServoBus(simulated.device) as bus:
        simulated.clear_received()
        with pytest.raises(error, match=words):
            call(bus)
        assert simulated.received() == []


CONSTRUCTION = [
    ("protocol_3", lambda d: servo.ServoBus(d, protocol=3.0), ValueError, "protocol"),
    ("zero_baud", lambda d: servo.ServoBus(d, baud=0), ValueError, "baud"),
    ("scan_rate_servos_lack", lambda d: servo.scan(d, rates=[38400]), ValueError, "38400"),
    ("sim_id_253", lambda d: sim.ServoSim(2.0, [253]), ValueError, "253"),
    ("unknown_fault", lambda d: sim.ServoSim(2.0, faults={1: "sparks"}), ValueError, "sparks"),
    ("closed_bus", lambda d: servo.ServoBus(d).read_current_joint_position(), ValueError, "closed"),
]


@pytest.mark.parametrize("case", CONSTRUCTION, ids=lambda c: c[0])
def test_settings_that_cannot_work_are_refused(case):
    _, call, error, words = case
    with prompt_chain(2.0) as simulated:
        with pytest.raises(error, match=words):
            call(simulated.device)


def test_fault_enum_and_names_are_the_same_fault():
    with prompt_chain(2.0) as simulated, servo.ServoBus(simulated.device) as bus:
        simulated.set_fault(3, sim.Fault.NO_REPLY)
        with pytest.raises(camarm.ServoError) as raised:
            bus.read_current_joint_position_cmds()
        assert raised.value.id == 3
        simulated.set_fault(3, "none")
        assert not math.isnan(bus.read_current_joint_position()[2])
