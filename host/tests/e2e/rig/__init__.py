"""End-to-end rig for the Ravelin launcher: drives the real program through WebKitWebDriver."""
