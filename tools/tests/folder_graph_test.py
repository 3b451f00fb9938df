#!/usr/bin/env python3
"""tools/folder-graph against small trees written to a temporary folder."""
import pathlib
import subprocess
import sys
import tempfile
import unittest

TOOL = pathlib.Path(__file__).resolve().parents[1] / "folder-graph"

# A tree in the right order: every layer used from above, the tests with testing/, an exported
# header by its bare name.
GOOD = {
    "platform/time/clock.h": "",
    "platform/time/tests/clock_test.cpp": '#include "platform/time/clock.h"\n#include "testing/t.h"\n',
    "streaming/common/records.h": '#include "platform/time/clock.h"\n',
    "streaming/include/stream_records.h": "",
    "streaming/rtp/packet.h": '#include "streaming/common/records.h"\n#include "stream_records.h"\n',
    "streaming/rtp/tests/fake.h": '#include "streaming/rtp/packet.h"\n',
    "streaming/media/session.h": '#include "streaming/rtp/packet.h"\n',
    "streaming/media/tests/session_test.cpp":
        '#include "streaming/rtp/tests/fake.h"\n#include "streaming/tolvane/include/tolvane.h"\n',
    "streaming/tolvane/include/tolvane.h": '#include "stream_records.h"\n',
    "media/queue.h": '#include "streaming/media/session.h"\n#include <vector>\n',
    "discovery/messages.h": '#include "platform/time/clock.h"\n',
    "control/core/player.h": '#include "media/queue.h"\n#include "tolvane.h"\n',
    "control/core/player.cpp": '#include "control/core/player.h"\n#include "generated.h"\n',
    "control/core/tests/player_test.cpp":
        '#include "control/core/player.h"\n#include "testing/t.h"\n',
    "viewer/core/list.h": '#include "discovery/messages.h"\n#include "media/queue.h"\n',
    "finder/core/finder.h": '#include "discovery/messages.h"\n',
    "testing/t.h": '#include "platform/time/clock.h"\n',
    "bench/b.cpp": '#include "control/core/player.h"\n#include "viewer/core/list.h"\n',
    "viewer/core/CMakeLists.txt":
        "target_include_directories(v PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)\n",
    "platform/time/CMakeLists.txt": "add_library(platform_time clock.cpp)\n",
    "media/CMakeLists.txt": "add_library(media_queue queue.cpp)\n"
                            "target_link_libraries(media_queue PUBLIC platform_time Threads::Threads)\n"
                            "camsuite_test(media_tests\n    SOURCES t.cpp\n    LIBS media_queue test_support)\n",
    "control/core/CMakeLists.txt": "add_library(control_core player.cpp)\n"
                                   "target_link_libraries(control_core PUBLIC media_queue)\n",
    "finder/core/CMakeLists.txt": "add_library(finder_core finder.cpp)\n",
}

# Each case: a change to the good tree, and what the tool must say about it (None: it passes).
CASES = [
    ("good order", {}, None),
    ("lower layer includes a higher one",
     {"streaming/common/records.h": '#include "media/queue.h"\n'}, "streaming includes media"),
    ("against streaming's own order",
     {"streaming/rtp/packet.h": '#include "streaming/media/session.h"\n'},
     "streaming/rtp includes streaming/media, which is not below it"),
    ("cycle", {"discovery/messages.h": '#include "media/queue.h"\n',
               "media/queue.h": '#include "discovery/messages.h"\n'}, "cycle: media -> discovery -> media"),
    ("side by side layers", {"media/queue.h": '#include "discovery/messages.h"\n'},
     "media includes discovery, which is not below it"),
    ("product includes another",
     {"viewer/core/list.h": '#include "finder/core/finder.h"\n'},
     "product viewer includes product finder"),
    ("a product's tests include another product",
     {"viewer/core/tests/list_test.cpp": '#include "control/core/player.h"\n'},
     "product viewer includes product control"),
    ("include into another folder's tests",
     {"control/core/tests/player_test.cpp": '#include "platform/time/tests/pictures.h"\n',
      "platform/time/tests/pictures.h": ""}, "reaches into platform/time/tests/"),
    ("library code includes tests",
     {"streaming/media/session.h": '#include "streaming/rtp/tests/fake.h"\n'},
     "reaches into streaming/rtp/tests/"),
    ("include directory into another folder's tests",
     {"viewer/core/CMakeLists.txt":
      "target_include_directories(v PRIVATE\n    ${PROJECT_SOURCE_DIR}/finder/core/tests)\n",
      "finder/core/tests/fakes.h": ""},
     "viewer/core/CMakeLists.txt:2: include directory into finder/core/tests/"),
    ("product code uses testing",
     {"control/core/player.cpp": '#include "testing/t.h"\n'}, "control uses testing"),
    ("include not rooted at the top folder",
     {"control/core/player.cpp": '#include "player.h"\n'},
     '"player.h" is not rooted at the top folder ("control/core/player.h")'),
    ("include through an old root",
     {"viewer/core/list.h": '#include "rtp/packet.h"\n'},
     '"rtp/packet.h" is not rooted at the top folder ("streaming/rtp/packet.h")'),
    ("folder outside the layers", {"extra/x.h": ""}, "folder 'extra' has no place"),
    ("product links another",
     {"viewer/core/CMakeLists.txt": "add_library(viewer_core list.cpp)\n"
                                    "target_link_libraries(viewer_core PUBLIC\n    control_core)\n"},
     "viewer/core/CMakeLists.txt:2: product viewer links product control "
     "(viewer_core -> control_core)"),
    ("a layer's tests link a higher one",
     {"media/CMakeLists.txt": "add_library(media_queue queue.cpp)\n"
                              "camsuite_test(media_tests\n    SOURCES t.cpp\n    LIBS media_queue finder_core)\n"},
     "media links finder, which is not below it (media_tests -> finder_core)"),
]


def Write(root, files):
    for name, text in files.items():
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)


def Run(root, *flags):
    return subprocess.run([sys.executable, str(TOOL), *flags, str(root)], capture_output=True,
                          text=True, timeout=60)


class WholeTree(unittest.TestCase):
    def test_cases(self):
        for name, change, expected in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as folder:
                root = pathlib.Path(folder)
                Write(root, {**GOOD, **change})
                result = Run(root, "--tree")
                if expected is None:
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertEqual(result.stderr, "")
                else:
                    self.assertEqual(result.returncode, 1, result.stdout)
                    self.assertIn(expected, result.stderr)

    def test_prints_arrows_with_counts(self):
        with tempfile.TemporaryDirectory() as folder:
            root = pathlib.Path(folder)
            Write(root, GOOD)
            lines = Run(root, "--tree").stdout.splitlines()
        self.assertIn("platform   -> (nothing)  | testing 1", lines)
        self.assertIn("control    -> streaming 1, media 1  | testing 1", lines)
        self.assertIn("viewer     -> media 1, discovery 1", lines)
        self.assertIn("bench      -> control 1, viewer 1", lines)
        self.assertIn("  rtp        -> common 2", lines)
        self.assertIn("  media      -> rtp 1", lines)


class StreamingOnly(unittest.TestCase):
    def test_the_other_folders_do_not_count(self):
        with tempfile.TemporaryDirectory() as folder:
            root = pathlib.Path(folder)
            Write(root, {**GOOD, "viewer/core/list.h": '#include "control/core/player.h"\n'})
            result = Run(root)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("media      -> rtp", result.stdout.splitlines())
        self.assertIn("rtp        -> common", result.stdout.splitlines())

    def test_against_the_order_fails(self):
        with tempfile.TemporaryDirectory() as folder:
            root = pathlib.Path(folder)
            Write(root, {**GOOD, "streaming/rtp/packet.h": '#include "media/session.h"\n'})
            result = Run(root)
        self.assertEqual(result.returncode, 1)
        self.assertIn("rtp includes media, which is not below it", result.stderr)


class Arguments(unittest.TestCase):
    def test_help_prints_usage(self):
        result = subprocess.run([sys.executable, str(TOOL), "--help"], capture_output=True,
                                text=True, timeout=60)
        self.assertEqual(result.returncode, 0)
        self.assertIn("tools/folder-graph [--tree] [REPO]", result.stdout)

    def test_what_is_no_tree_fails_instead_of_passing_empty(self):
        with tempfile.TemporaryDirectory() as folder:
            cases = [("--trees",), ("--tree", "--verbose"), (str(pathlib.Path(folder) / "none"),),
                     ("--tree", folder), (folder, folder)]
            for flags in cases:
                with self.subTest(flags):
                    result = subprocess.run([sys.executable, str(TOOL), *flags],
                                            capture_output=True, text=True, timeout=60)
                    self.assertEqual(result.returncode, 2, result.stdout)
                    self.assertEqual(result.stdout, "")


if __name__ == "__main__":
    unittest.main()
