#!/usr/bin/env python3
"""scripts/check-layers on small trees: each case breaks (or keeps) one rule.

Usage: check_layers_test.py <path of scripts/check-layers>
"""

import os
import subprocess
import sys
import tempfile
import unittest

CHECKER = None

# A tree that keeps every rule; each case adds files to it.
CLEAN = {
    "platform/base/Bytes.hpp": "",
    "platform/dispatch/Queue.hpp": '#include "platform/base/Bytes.hpp"\n',
    "platform/net/Socket.hpp": '#include "platform/base/Bytes.hpp"\n',
    "platform/store/Files.hpp": "",
    "platform/x11/Display.hpp": '#include "platform/dispatch/Queue.hpp"\n#include <X11/Xlib.h>\n',
    "core/base/Order.hpp": '#include "platform/base/Bytes.hpp"\n',
    "core/codec/Json.hpp": '#include "core/base/Order.hpp"\n#include <nlohmann/json.hpp>\n',
    "core/store/Store.hpp": '#include "core/codec/Json.hpp"\n#include "platform/store/Files.hpp"\n',
    "core/media/fuzz/frames.cpp": '#include "core/codec/Json.hpp"\n',
    "transport/Link.hpp": '#include "core/codec/Json.hpp"\n#include "platform/net/Socket.hpp"\n',
    "transport/rudp/Channel.hpp": '#include "transport/Link.hpp"\n',
    "viewer/client/Client.hpp": '#include "transport/rudp/Channel.hpp"\n',
    "viewer/session/Session.hpp": '#include "viewer/client/Client.hpp"\n',
    "ui/sheets/Sheet.hpp": '#include "viewer/session/Session.hpp"\n',
    "ui/dashboard/Dashboard.hpp": '#include "ui/sheets/Sheet.hpp"\n',
    "app/Main.cpp": '#include "ui/dashboard/Dashboard.hpp"\n',
    "tests/support/Clock.hpp": '#include "platform/base/Bytes.hpp"\n',
    "tests/support/JsonLiteral.hpp": '#include "core/codec/Json.hpp"\n',
    "tests/support/cloud/Relay.hpp": '#include "transport/Link.hpp"\n',
    "tests/platform/store/TempFolder.hpp": '#include "platform/store/Files.hpp"\n',
    "tests/platform/dispatch/QueueTest.cpp": '#include "platform/dispatch/Queue.hpp"\n'
                                             '#include "platform/net/Socket.hpp"\n'
                                             '#include "tests/support/Clock.hpp"\n',
    "tests/core/store/StoreTest.cpp": '#include "core/store/Store.hpp"\n'
                                      '#include "tests/platform/store/TempFolder.hpp"\n'
                                      '#include "tests/support/JsonLiteral.hpp"\n',
    "tests/transport/rudp/Harness.hpp": '#include "tests/support/cloud/Relay.hpp"\n',
    "bench/support/Main.hpp": "#include <benchmark/benchmark.h>\n",
    "bench/transport/bench_channel.cpp": '#include "bench/support/Main.hpp"\n'
                                         '#include "tests/transport/rudp/Harness.hpp"\n',
    "platform/net/CMakeLists.txt": "varnox_folder_library(varnox_platform_net DEPS varnox_platform_base)\n",
    "tests/support/CMakeLists.txt": "add_library(varnox_test_support INTERFACE)\n"
                                    "target_link_libraries(varnox_test_support INTERFACE varnox_platform_base)\n"
                                    "add_library(varnox_test_json INTERFACE)\n"
                                    "target_link_libraries(varnox_test_json INTERFACE varnox_core_codec)\n",
    "tests/platform/net/CMakeLists.txt": "varnox_folder_tests(varnox_platform_net_tests LIBS varnox_platform_net)\n",
    "tests/core/store/CMakeLists.txt": "varnox_folder_tests(varnox_core_store_tests\n"
                                       "  LIBS varnox_core_store varnox_test_json)\n",
}

# (what the case breaks, files added to the clean tree, texts the report must hold)
CASES = [
    ("core includes transport", {"core/media/Frame.cpp": '#include "transport/Link.hpp"\n'},
     ["core/media/Frame.cpp:1: includes transport/Link.hpp: core/media may not include transport (upward)"]),
    ("core includes Asio through platform/dispatch",
     {"core/media/Clock.hpp": '#include "platform/base/Bytes.hpp"\n#include "platform/dispatch/Queue.hpp"\n'},
     ["core/media/Clock.hpp:2: includes platform/dispatch/Queue.hpp: core/media may not include platform/dispatch "
      "(core/ uses only platform/base, platform/crypto, platform/text, platform/store)"]),
    ("core/base includes another core folder", {"core/base/Text.hpp": '#include "core/codec/Json.hpp"\n'},
     ["core/base may not include core/codec"]),
    ("a harness includes upward", {"core/codec/fuzz/json.cpp": '#include "transport/Link.hpp"\n'},
     ["core/codec/fuzz/json.cpp:1: includes transport/Link.hpp: core/codec may not include transport (upward)"]),
    ("platform/net includes platform/dispatch", {"platform/net/Watch.hpp": '#include "platform/dispatch/Queue.hpp"\n'},
     ["platform/net may not include platform/dispatch (sideways)"]),
    ("the viewer includes the host", {"host/server/Server.hpp": "",
                                      "viewer/session/Decode.cpp": '#include "host/server/Server.hpp"\n'},
     ["viewer/session may not include host/server (sideways)"]),
    ("a sheet includes the dashboard", {"ui/sheets/Pairing.cpp": '#include "ui/dashboard/Dashboard.hpp"\n'},
     ["ui/sheets may not include ui/dashboard (sideways)"]),
    ("the session includes the app", {"viewer/session/Quit.cpp": '#include "app/Main.hpp"\n'},
     ["viewer/session may not include app (upward)"]),
    ("a folder outside the layers", {"platform/gadget/Gadget.hpp": ""},
     ["platform/gadget is not a folder of the layers"]),
    ("an include of a folder outside the layers", {"core/media/Odd.hpp": '#include "platform/gadget/Gadget.hpp"\n'},
     ["core/media/Odd.hpp:1: includes platform/gadget/Gadget.hpp: platform/gadget is not a folder of the layers"]),
    ("two core folders include each other", {"core/codec/Back.hpp": '#include "core/store/Store.hpp"\n'},
     ["core/codec and core/store include each other", "core/store and core/codec include each other"]),
    ("a header named without its folder", {"core/media/A.hpp": "", "core/media/B.hpp": '#include "A.hpp"\n'},
     ["core/media/B.hpp:1: includes A.hpp: name our headers by their path from the tree's root"]),
    ("a header named from its own folder", {"core/media/B.hpp": '#include "../codec/Json.hpp"\n'},
     ["core/media/B.hpp:1: includes ../codec/Json.hpp: name our headers by their path from the tree's root"]),
    ("a platform test reaches core through a fixture",
     {"tests/platform/net/SocketTest.cpp": '#include "tests/support/JsonLiteral.hpp"\n'},
     ["tests/platform/net/SocketTest.cpp:1: includes tests/support/JsonLiteral.hpp, which reaches "
      "core/codec/Json.hpp: tests/platform/net may not include core/codec (upward)"]),
    ("a test includes a test folder above it",
     {"tests/core/codec/JsonTest.cpp": '#include "tests/transport/rudp/Harness.hpp"\n'},
     ["tests/core/codec may not include the tests of tests/transport/rudp"]),
    ("a test includes upward", {"tests/platform/net/Test.cpp": '#include "core/base/Order.hpp"\n'},
     ["tests/platform/net may not include core/base (upward)"]),
    ("a benchmark includes upward", {"bench/core/bench_json.cpp": '#include "transport/Link.hpp"\n'},
     ["bench/core may not include transport (upward)"]),
    ("a test folder beside nothing", {"tests/gadget/GadgetTest.cpp": ""},
     ["tests/gadget is not beside a folder of the layers"]),
    ("platform/net links platform/dispatch",
     {"platform/net/CMakeLists.txt": "varnox_folder_library(varnox_platform_net\n"
                                     "  DEPS varnox_platform_base varnox_platform_dispatch Boost::headers)\n"},
     ["platform/net/CMakeLists.txt: varnox_platform_net links varnox_platform_dispatch: "
      "platform/net may not use platform/dispatch (sideways)"]),
    ("a platform test links core", {"tests/platform/net/CMakeLists.txt":
                                    "varnox_folder_tests(varnox_platform_net_tests LIBS varnox_platform_net "
                                    "varnox_core_base)\n"},
     ["varnox_platform_net_tests links varnox_core_base: tests/platform/net may not use core/base (upward)"]),
    ("a library links a test fixture", {"transport/CMakeLists.txt": "varnox_folder_library(varnox_transport\n"
                                                                    "  DEPS varnox_core_codec varnox_test_json)\n"},
     ["transport/CMakeLists.txt: varnox_transport links varnox_test_json, a test fixture"]),
    ("every test links a fixture that links core",
     {"tests/support/CMakeLists.txt": "add_library(varnox_test_support INTERFACE)\n"
                                      "target_link_libraries(varnox_test_support INTERFACE varnox_core_codec)\n"},
     ["varnox_platform_net_tests links varnox_core_codec (through varnox_test_support): "
      "tests/platform/net may not use core/codec (upward)"]),
]


def run(files):
    with tempfile.TemporaryDirectory() as root:
        for path, text in files.items():
            os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(root, path), "w", encoding="utf-8") as f:
                f.write(text)
        done = subprocess.run([sys.executable, CHECKER, root], capture_output=True, text=True)
        return done.returncode, done.stderr.replace(root + "/", "")


class CheckLayersTest(unittest.TestCase):
    def test_a_tree_that_keeps_the_rules_passes(self):
        code, report = run(CLEAN)
        self.assertEqual((code, report), (0, ""))

    def test_each_broken_rule_is_reported(self):
        for name, added, expected in CASES:
            with self.subTest(name):
                code, report = run({**CLEAN, **added})
                self.assertEqual(code, 1, report)
                for text in expected:
                    self.assertIn(text, report)
                # Only the broken rule is reported (a cycle names both edges).
                problems = [line for line in report.splitlines() if "the allowed arrows are" not in line]
                self.assertEqual(len(problems), len(expected), report)


if __name__ == "__main__":
    CHECKER = sys.argv.pop(1)
    unittest.main()
