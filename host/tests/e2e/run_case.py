#!/usr/bin/env python3
"""Runs one end-to-end case (as CTest does), or lists them for CMake.

    run_case.py --list                      one line per case: <id> <TAB> <timeout> <TAB> <needs>
    run_case.py test_window.Window.test_x   runs that case; exit status 0 when it passed
"""
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)


def discover():
    loader = unittest.TestLoader()
    suite = loader.discover(HERE, pattern="test_*.py", top_level_dir=HERE)
    cases = []

    def walk(s):
        for t in s:
            if isinstance(t, unittest.TestSuite):
                walk(t)
            elif isinstance(t, unittest.loader._FailedTest):
                raise SystemExit(f"cannot load {t.id()}: {t._exception}")
            else:
                cases.append(t)
    walk(suite)
    return cases


def main(argv):
    if len(argv) == 2 and argv[1] == "--list":
        for case in discover():
            needs = ",".join(sorted(getattr(case, "needs", ()))) or "-"
            print(f"{case.id()}\t{getattr(case, 'timeout', 120)}\t{needs}")
        return 0
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    suite = unittest.TestLoader().loadTestsFromName(argv[1])
    result = unittest.TextTestRunner(verbosity=2, stream=sys.stdout).run(suite)
    if result.testsRun == 0:
        return 1
    return 0 if result.wasSuccessful() and not result.skipped else (77 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
