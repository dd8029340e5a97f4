#!/usr/bin/env python3
"""scripts/check-layers over small trees: clean ones pass, upward includes fail."""
import pathlib
import subprocess
import sys
import tempfile
import unittest

SCRIPT = pathlib.Path(__file__).resolve().parent / "check-layers"

CLEAN = {
    "platform/json/json.hpp": '#include <string>\n#include "platform/errors/result.hpp"\n',
    "ledger/types/codec.hpp": '#include "platform/json/json.hpp"\n#include "sdk/shared/x.hpp"\n',
    "internal/auth/auth.cpp": '#include "internal/auth/auth.hpp"\n#include "common/compliance/gate.hpp"\n',
    "pkg/express/express.cpp": '#include "internal/clientip/clientip.hpp"\n#include "express.hpp"\n',
    "pkg/express/express_test.cpp": '#include "tests/kit/test_server.hpp"\n',
    "cmd/ostrel-api/workloads/list_test.cpp": '#include "tests/doubles/controller/controller_double.hpp"\n',
    "pkg/jorvhopagent/client_test.cpp": '#include "tests/doubles/agent_double.hpp"\n',
    "cmd/ostrel-api/app.cpp": '#include "pkg/express/express.hpp"\n#include "cmd/ostrel-api/app.hpp"\n',
    "tests/e2e/a_test.cpp": '#include "tests/kit/fetch.hpp"\n#include "pkg/express/express.hpp"\n',
    "cmd/ostrel-api/convert/convert_handlers.cpp":
        '#include "cmd/ostrel-api/convert/convert_handlers.hpp"\n#include "cmd/ostrel-api/ai/ai_handlers.hpp"\n',
    "bench/upload_memory.cpp": '#include "pkg/analyzer/upload.hpp"\n#include "tests/kit/fetch.hpp"\n',
}

UPWARD = [
    ("platform/json/json.cpp", '#include "internal/auth/auth.hpp"\n'),
    ("platform/json/json.cpp", '#include "tests/kit/fetch.hpp"\n'),
    ("cmd/ostrel-api/workloads/list.cpp", '#include "tests/doubles/controller/controller_double.hpp"\n'),
    ("pkg/jorvhopagent/client.cpp", '#include "tests/doubles/agent_double.hpp"\n'),
    ("ledger/types/codec.hpp", '  #  include "pkg/express/express.hpp"\n'),
    ("common/compliance/gate.cpp", '#include "internal/clientip/clientip.hpp"\n'),
    ("internal/auth/auth.cpp", '#include "pkg/aicompliance/emitter.hpp"\n'),
    ("pkg/express/express.cpp", '#include "cmd/ostrel-api/settings.hpp"\n'),
    ("tests/e2e/a_test.cpp", '#include "cmd/ostrel-api/signing_test_keys.hpp"\n'),
    ("bench/upload_memory.cpp", '#include "cmd/ostrel-api/convert/analyze_handler.hpp"\n'),
]

# An area folder of the entry reaching its program's top level.
AREA_UP = ("cmd/ostrel-api/convert/convert_handlers.cpp", '#include "cmd/ostrel-api/app.hpp"\n')


def run(files):
    with tempfile.TemporaryDirectory() as root:
        for name, text in files.items():
            path = pathlib.Path(root, name)
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text)
        return subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True)


class CheckLayers(unittest.TestCase):
    def test_clean_tree_passes(self):
        result = run(CLEAN)
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertEqual(result.stdout, "")

    def test_upward_include_fails_and_is_named(self):
        for name, text in UPWARD:
            with self.subTest(name=name, text=text):
                result = run({**CLEAN, name: text})
                self.assertEqual(result.returncode, 1)
                included = text.split('"')[1]
                self.assertEqual(result.stdout, f"{name}:1: {name.split('/')[0]}/ must not include {included}\n")

    def test_area_including_the_top_level_fails(self):
        name, text = AREA_UP
        result = run({**CLEAN, name: text})
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout, f"{name}:1: cmd/ostrel-api/convert/ must not include cmd/ostrel-api/app.hpp\n")


if __name__ == "__main__":
    unittest.main()
