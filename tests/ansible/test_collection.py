#!/usr/bin/env python3
"""The Ansible collection kv720.site driven by the real ansible-playbook against two "cabinet"
hosts (both local), each with kv720-sim repeaters: two on pseudo-terminals, two behind a real
ser2net (raw TCP and RFC 2217). What the simulators receive is read from their logs.

    test_collection.py KV720_CLI KV720_SIM SER2NET COLLECTION_DIR
Exit status 77 when ansible-playbook is not installed (./test.sh installs it)."""

import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

CLI, SIM, SER2NET, COLLECTION = [os.path.abspath(a) for a in sys.argv[1:5]]
POLLS = ("\\r", "C\\r")  # the presence poll and the settings poll, as the simulator logs them
FACTORY = {"Mode": 1, "LineA": 0, "LineB": 1, "Baud": 9600, "Parity": 0, "DataBits": 8,
           "StopBits": 1, "TimeDelay": 1000, "Language": 0}


def wait_for(condition, seconds=20):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.05)
    return False


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def listening(port):
    with socket.socket() as probe:
        return probe.connect_ex(("127.0.0.1", port)) == 0


class Simulator:
    def __init__(self, folder, name):
        self.link = os.path.join(folder, name)
        self.log_path = self.link + ".log"
        self.log = open(self.log_path, "w")
        self.process = subprocess.Popen([SIM, "--fast", "--link", self.link],
                                        stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                        stderr=self.log, text=True)
        self.read_to = 0
        if not wait_for(lambda: os.path.exists(self.link)):
            raise RuntimeError("kv720-sim did not come up")

    def command(self, line):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()

    def received(self):
        """What came since the last call, polls apart: (commands, number of polls)."""
        time.sleep(0.1)  # the last answer's log line
        with open(self.log_path) as log:
            log.seek(self.read_to)
            text = log.read()
            self.read_to = log.tell()
        lines = [line[3:] for line in text.splitlines() if line.startswith("rx ")]
        return [l for l in lines if l not in POLLS], sum(1 for l in lines if l in POLLS)

    def stop(self):
        self.process.terminate()
        self.process.wait(10)
        self.log.close()


class TestCollection(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="kv720-ansible.")
        cls.sims = [Simulator(cls.work, "r%d" % i) for i in range(1, 5)]
        # ser2net in front of the third (raw) and fourth (RFC 2217) simulator.
        cls.ser2net = None
        for _ in range(5):
            raw, rfc = free_port(), free_port()
            config = os.path.join(cls.work, "ser2net.yaml")
            with open(config, "w") as out:
                for name, accepter, port, sim in (("raw", "", raw, cls.sims[2]),
                                                  ("rfc", "telnet(rfc2217),", rfc, cls.sims[3])):
                    out.write("connection: &%s\n    accepter: %stcp,127.0.0.1,%d\n"
                              "    connector: serialdev,%s,9600n81,local\n"
                              % (name, accepter, port, os.path.realpath(sim.link)))
            cls.ser2net = subprocess.Popen([SER2NET, "-n", "-d", "-u", "-c", config],
                                           stdout=subprocess.DEVNULL,
                                           stderr=subprocess.DEVNULL)
            if wait_for(lambda: listening(raw) and listening(rfc), 10):
                break
            cls.ser2net.terminate()
            cls.ser2net.wait(10)
            cls.ser2net = None
        if cls.ser2net is None:
            raise RuntimeError("ser2net did not come up")
        cls.ports = {
            "cabinet1": [cls.sims[0].link, "tcp://127.0.0.1:%d" % raw],
            "cabinet2": [cls.sims[1].link, "rfc2217://127.0.0.1:%d" % rfc],
        }
        cls.sim_of = dict(zip(cls.ports["cabinet1"] + cls.ports["cabinet2"],
                              [cls.sims[0], cls.sims[2], cls.sims[1], cls.sims[3]]))
        # The collection as Ansible finds an installed one.
        collections = os.path.join(cls.work, "collections", "ansible_collections", "kv720")
        os.makedirs(collections)
        os.symlink(os.path.abspath(COLLECTION), os.path.join(collections, "site"))
        with open(os.path.join(cls.work, "inventory.yml"), "w") as out:
            out.write("cabinets:\n  hosts:\n")
            for host, ports in cls.ports.items():
                out.write("    %s:\n      ansible_connection: local\n"
                          "      ansible_python_interpreter: %s\n"
                          "      kv720_ports: %s\n" % (host, sys.executable, json.dumps(ports)))
        os.makedirs(os.path.join(cls.work, "files"))

    @classmethod
    def tearDownClass(cls):
        if cls.ser2net:
            cls.ser2net.terminate()
            cls.ser2net.wait(10)
        for sim in cls.sims:
            sim.stop()
        shutil.rmtree(cls.work, ignore_errors=True)

    def setUp(self):
        for sim in self.sims:
            sim.received()

    def play(self, tasks, *options):
        """Runs a playbook of tasks on both cabinets; the json callback's report."""
        path = os.path.join(self.work, "play.yml")
        with open(path, "w") as out:
            json.dump([{"hosts": "cabinets", "gather_facts": False, "tasks": tasks}], out)
        env = dict(os.environ,
                   ANSIBLE_COLLECTIONS_PATH=os.path.join(self.work, "collections"),
                   ANSIBLE_HOME=os.path.join(self.work, "ansible-home"),
                   ANSIBLE_STDOUT_CALLBACK="json", ANSIBLE_NOCOLOR="1",
                   ANSIBLE_RETRY_FILES_ENABLED="0", ANSIBLE_LOCALHOST_WARNING="0",
                   # Ansible refuses any locale but UTF-8; Debian always has this one.
                   LC_ALL="C.UTF-8")
        run = subprocess.run(["ansible-playbook", "-i", os.path.join(self.work, "inventory.yml"),
                              path] + list(options), env=env, cwd=self.work,
                             capture_output=True, text=True, timeout=300)
        try:
            report = json.loads(run.stdout)
        except ValueError:
            self.fail("ansible-playbook printed no report: %s %s" % (run.stdout, run.stderr))
        return report

    @staticmethod
    def results(report, task=0):
        return report["plays"][0]["tasks"][task]["hosts"]

    def profile_task(self, **args):
        args.setdefault("ports", "{{ kv720_ports }}")
        args.setdefault("cli", CLI)
        return {"kv720.site.profile": args}

    def settings(self):
        report = self.play([{"kv720.site.settings_info": {"ports": "{{ kv720_ports }}",
                                                          "cli": CLI}, "register": "read"}])
        settings = {}
        for host, result in self.results(report).items():
            self.assertFalse(result.get("failed"), result.get("msg"))
            self.assertFalse(result["changed"])
            settings.update(result["settings"])
        return settings

    def test_1_first_run_changes_and_second_run_is_ok(self):
        wanted = {"Mode": 2, "Baud": 19200, "Parity": 2}
        report = self.play([self.profile_task(profile=wanted)], "--diff")
        for host, result in self.results(report).items():
            self.assertFalse(result.get("failed"), result.get("msg"))
            self.assertTrue(result["changed"], host)
            self.assertEqual(
                {d["before_header"]: (d["before"], d["after"]) for d in result["diff"]},
                {"%s (before)" % port: ({"Mode": 1, "Baud": 9600, "Parity": 0}, wanted)
                 for port in self.ports[host]})
            self.assertEqual(report["stats"][host]["changed"], 1)
        for port, sim in self.sim_of.items():
            commands, polls = sim.received()
            self.assertEqual(sorted(commands), sorted(["M2\\r", "B19200\\r", "P2\\r"]), port)

        report = self.play([self.profile_task(profile=wanted)], "--diff")
        for host, result in self.results(report).items():
            self.assertFalse(result.get("failed"), result.get("msg"))
            self.assertFalse(result["changed"], host)
            self.assertEqual(result["diff"], [])
            self.assertEqual(report["stats"][host]["changed"], 0)
            self.assertEqual(report["stats"][host]["ok"], 1)
        for port, sim in self.sim_of.items():
            self.assertEqual(sim.received()[0], [], port)

    def test_2_check_mode_sends_nothing_but_polls(self):
        before = self.settings()
        for sim in self.sims:
            sim.received()
        report = self.play([self.profile_task(profile={"Baud": 38400, "Language": 1})],
                           "--check", "--diff")
        for host, result in self.results(report).items():
            self.assertFalse(result.get("failed"), result.get("msg"))
            self.assertTrue(result["changed"], host)
            for diff in result["diff"]:
                port = diff["before_header"][:-len(" (before)")]
                self.assertEqual(diff["before"], {"Baud": before[port]["Baud"], "Language": 0})
                self.assertEqual(diff["after"], {"Baud": 38400, "Language": 1})
        for port, sim in self.sim_of.items():
            commands, polls = sim.received()
            self.assertEqual(commands, [], port)
            self.assertGreater(polls, 0, port)
        self.assertEqual(self.settings(), before)

    def test_3_a_silent_repeater_fails_its_host_with_its_account(self):
        silent = self.ports["cabinet2"][0]
        self.sim_of[silent].command("silent")
        try:
            report = self.play([self.profile_task(profile={"Language": 1}, wait=300)])
        finally:
            self.sim_of[silent].command("answer")
        results = self.results(report)
        self.assertFalse(results["cabinet1"].get("failed"), results["cabinet1"].get("msg"))
        self.assertTrue(results["cabinet1"]["changed"])
        failed = results["cabinet2"]
        self.assertTrue(failed.get("failed"))
        self.assertIn("1 of 2 port(s) not set", failed["msg"])
        self.assertEqual(len(failed["failed_ports"]), 1)
        self.assertTrue(failed["failed_ports"][0].startswith(silent + ": "), failed["msg"])
        self.assertIn("not sent: Language=1", failed["failed_ports"][0])
        # The other port of the failed host is set all the same, and reported so.
        self.assertTrue(failed["changed"])
        held = self.settings()
        for port in self.sim_of:
            self.assertEqual(held[port]["Language"], 0 if port == silent else 1, port)

    def test_4_profile_files_on_the_controller_and_on_the_host(self):
        with open(os.path.join(self.work, "files", "site.json"), "w") as out:
            json.dump({"Version": "5.1", "StopBits": 2}, out)
        host_file = os.path.join(self.work, "host-profile.json")
        with open(host_file, "w") as out:
            json.dump({"DataBits": 7}, out)
        report = self.play([self.profile_task(src="site.json"),
                            self.profile_task(path=host_file)])
        for task in (0, 1):
            for host, result in self.results(report, task).items():
                self.assertFalse(result.get("failed"), result.get("msg"))
                self.assertTrue(result["changed"])
        for port, settings in self.settings().items():
            self.assertEqual((settings["StopBits"], settings["DataBits"]), (2, 7), port)

        # A malformed profile: kv720-cli's own words, nothing sent.
        for sim in self.sims:
            sim.received()
        report = self.play([self.profile_task(profile={"Bogus": 1})])
        for host, result in self.results(report).items():
            self.assertTrue(result.get("failed"))
            self.assertIn('unknown field "Bogus"', result["msg"])
        for sim in self.sims:
            self.assertEqual(sim.received(), ([], 0))

    def test_5_settings_are_read_into_the_result(self):
        held = self.settings()
        self.assertEqual(set(held), set(self.sim_of))
        for port, settings in held.items():
            self.assertEqual(settings["Version"], "5.1")
            self.assertEqual(set(settings) - {"Version"}, set(FACTORY), port)


if __name__ == "__main__":
    if shutil.which("ansible-playbook") is None:
        print("ansible-playbook is not installed; ./test.sh installs it")
        sys.exit(77)
    sys.argv[1:] = sys.argv[5:]
    unittest.main(verbosity=2)
