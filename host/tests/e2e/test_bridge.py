"""The command bridge's own refusals, through the real page script and host."""
import os

from rig.harness import ProgramCase


class Bridge(ProgramCase):
    def test_unknown_commands_are_rejected_by_name(self):
        for name in ["nope", "Load_account_data", "SAVE_ACCOUNT_DATA", "load_account_data ", "save_account", ""]:
            with self.subTest(name=name):
                self.assertEqual(self.rig.invoke(name, {"customer": "c", "password": "p"}),
                                 ["rejected", f"command {name} not found"])
        self.assertFalse(os.path.exists(os.path.dirname(self.rig.account_file())))
