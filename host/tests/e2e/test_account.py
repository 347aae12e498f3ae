"""The two account commands through the real program: records, file format and refusals."""
import hashlib
import os
import subprocess

from rig.harness import ProgramCase

SAVE = "save_account_data"


def bridge_refusal(key, reason):
    return f"invalid args `{key}` for command `{SAVE}`: {reason}"


def wrong_type(description):
    return f"invalid type: {description}, expected a borrowed string"


class AccountCommands(ProgramCase):
    def decrypt_file(self):
        """Decrypts the account file with the openssl tool: key SHA-256 of the key text, zero IV."""
        key = hashlib.sha256(self.config["account_key_text"].encode("utf-8")).hexdigest()
        return subprocess.run(["openssl", "enc", "-d", "-aes-256-cbc", "-K", key, "-iv", "0" * 32,
                               "-base64", "-A", "-in", self.rig.account_file()],
                              capture_output=True, check=True).stdout

    def file_text(self):
        with open(self.rig.account_file(), "rb") as f:
            return f.read()

    def test_saved_records_load_back_and_decrypt_with_openssl(self):
        cases = [
            # customer, password, what the load answers, file length in characters
            ("A&B 1", "p", ["A&B 1", "p"], 24),
            ("", "", ["", ""], 24),
            ("  Anlage Ü 7 ", " geheim ", ["  Anlage Ü 7 ", " geheim "], 44),
            ("anlage", "pa|ss", ["anlage", "pa"], 24),
            ("kunde|teil", "pw", ["kunde", "teil"], 24),
            ("x" * 40, "y" * 20, ["x" * 40, "y" * 20], 88),
        ]
        for customer, password, loaded, length in cases:
            with self.subTest(customer=customer, password=password):
                self.assertEqual(self.rig.invoke(SAVE, {"customer": customer, "password": password}),
                                 ["fulfilled", True])
                self.assertEqual(self.rig.invoke("load_account_data"), ["fulfilled", loaded])
                text = self.file_text()
                self.assertEqual(len(text), length, text)
                self.assertFalse(text.endswith(b"\n"))
                self.assertEqual(self.decrypt_file(), f"{customer}|{password}".encode("utf-8"))
        # Equal records give byte-identical files.
        first = self.file_text()
        self.assertEqual(self.rig.invoke(SAVE, {"customer": "x" * 40, "password": "y" * 20}), ["fulfilled", True])
        self.assertEqual(self.file_text(), first)

    def test_load_reads_no_arguments(self):
        self.assertEqual(self.rig.invoke(SAVE, {"customer": "c", "password": "p"}), ["fulfilled", True])
        for args in (None, {}, {"customer": 5}, {"anything": [1, 2]}):
            with self.subTest(args=args):
                self.assertEqual(self.rig.invoke("load_account_data", args), ["fulfilled", ["c", "p"]])

    def test_refused_arguments_write_nothing(self):
        cases = [
            ({"customer": "x"}, bridge_refusal("password", f"command {SAVE} missing required key password")),
            ({"password": "p"}, bridge_refusal("customer", f"command {SAVE} missing required key customer")),
            ({}, bridge_refusal("customer", f"command {SAVE} missing required key customer")),
            ({"Customer": "x", "password": "p"}, bridge_refusal("customer", f"command {SAVE} missing required key customer")),
            ({"customer": 5}, bridge_refusal("customer", wrong_type("integer `5`"))),
            ({"customer": 5, "password": None}, bridge_refusal("customer", wrong_type("integer `5`"))),
            ({"customer": "x", "password": None}, bridge_refusal("password", wrong_type("null"))),
            ({"customer": True, "password": "p"}, bridge_refusal("customer", wrong_type("boolean `true`"))),
            ({"customer": 1.5, "password": "p"}, bridge_refusal("customer", wrong_type("floating point `1.5`"))),
            ({"customer": "x", "password": ["p"]}, bridge_refusal("password", wrong_type("sequence"))),
            ({"customer": {"a": 1}, "password": "p"}, bridge_refusal("customer", wrong_type("map"))),
        ]
        for args, text in cases:
            with self.subTest(args=args):
                self.assertEqual(self.rig.invoke(SAVE, args), ["rejected", text])
        self.assertFalse(os.path.exists(os.path.dirname(self.rig.account_file())))
        self.assertEqual(self.rig.invoke("load_account_data"), ["rejected", "Config file not found"])

    def test_unreadable_files_are_refused_by_load(self):
        folder = os.path.dirname(self.rig.account_file())
        self.assertEqual(self.rig.invoke(SAVE, {"customer": "c", "password": "p"}), ["fulfilled", True])
        good = self.file_text()
        cases = [
            (b"", "Could not decrpyt data"),
            (good + b"\n", "Could not decrpyt data"),
            (good.rstrip(b"="), None),  # the "=" filling may be left out
            (b"\xff\xfe" + good, "Config file not found"),
            (b"AAAAAAAAAAAAAAAAAAAAAA==", "Could not decrpyt data"),
        ]
        for content, error in cases:
            with self.subTest(content=content):
                with open(self.rig.account_file(), "wb") as f:
                    f.write(content)
                expected = ["fulfilled", ["c", "p"]] if error is None else ["rejected", error]
                self.assertEqual(self.rig.invoke("load_account_data"), expected)
        os.remove(self.rig.account_file())
        self.assertEqual(self.rig.invoke("load_account_data"), ["rejected", "Config file not found"])
        self.assertTrue(os.path.isdir(folder))
