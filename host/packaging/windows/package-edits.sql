-- Edits made with msibuild after wixl (scripts/make-msi.sh), for what wixl cannot write.
-- One statement per entry; each ends with ";" at the end of a line. @MSI_VERSION@ is replaced by the
-- package version (major.minor.patch).

-- The marker of an installation per machine is written only per machine; so is the policy that
-- UPDATES=0 sets. The policy's condition also holds while the product is removed (an uninstall, or
-- the old product's removal in an upgrade), so that what was written goes again even where the
-- installer skips components whose condition is false.
UPDATE `Component` SET `Condition` = 'ALLUSERS = 1' WHERE `Component` = 'MachineScope';
UPDATE `Component` SET `Condition` = '(ALLUSERS = 1 AND UPDATES = "0") OR REMOVE = "ALL"' WHERE `Component` = 'UpdatesPolicy';

-- Settle the scope before looking for related products: FindRelatedProducts sees only products of
-- the current scope, so ALLUSERS must be final first. The search runs first, an installation per
-- machine that it found makes ALLUSERS 1, then the folder of that scope is set before the directories
-- are resolved.
UPDATE `InstallExecuteSequence` SET `Sequence` = 10 WHERE `Action` = 'AppSearch';
UPDATE `InstallExecuteSequence` SET `Sequence` = 20 WHERE `Action` = 'UseExistingMachineScope';
UPDATE `InstallExecuteSequence` SET `Sequence` = 970 WHERE `Action` = 'KeepMachineInstallDir';
UPDATE `InstallExecuteSequence` SET `Sequence` = 980 WHERE `Action` = 'KeepUserInstallDir';
UPDATE `InstallExecuteSequence` SET `Sequence` = 990 WHERE `Action` = 'UseProgramFiles';
UPDATE `InstallUISequence` SET `Sequence` = 10 WHERE `Action` = 'AppSearch';
UPDATE `InstallUISequence` SET `Sequence` = 20 WHERE `Action` = 'UseExistingMachineScope';
UPDATE `InstallUISequence` SET `Sequence` = 970 WHERE `Action` = 'KeepMachineInstallDir';
UPDATE `InstallUISequence` SET `Sequence` = 980 WHERE `Action` = 'KeepUserInstallDir';
UPDATE `InstallUISequence` SET `Sequence` = 990 WHERE `Action` = 'UseProgramFiles';

-- A package of the same version replaces the installed one (1.2.3+2 after 1.2.3: Windows Installer
-- sees 1.2.3 in both): the upgrade row includes its maximum (513 = migrate features + maximum
-- inclusive). Attributes is part of the row's key, so the row is replaced; @MSI_VERSION@ is the
-- package version.
DELETE FROM `Upgrade` WHERE `ActionProperty` = 'WIX_UPGRADE_DETECTED';
INSERT INTO `Upgrade` (`UpgradeCode`, `VersionMax`, `Attributes`, `ActionProperty`) VALUES ('{BE08972F-5BA8-4526-AF63-5B4656A59DF1}', '@MSI_VERSION@', 513, 'WIX_UPGRADE_DETECTED');

-- The WebView2 Runtime must be there, per machine or per user; administrators who deploy it
-- separately skip the check with SKIP_WEBVIEW2_CHECK=1.
INSERT INTO `LaunchCondition` (`Condition`, `Description`) VALUES ('Installed OR SKIP_WEBVIEW2_CHECK OR (WEBVIEW2_MACHINE_VERSION AND WEBVIEW2_MACHINE_VERSION <> "0.0.0.0") OR (WEBVIEW2_USER_VERSION AND WEBVIEW2_USER_VERSION <> "0.0.0.0")', 'Ravelin needs the Microsoft Edge WebView2 Runtime, which is not installed on this computer. Install the Evergreen WebView2 Runtime from Microsoft (https://developer.microsoft.com/microsoft-edge/webview2/) and run this setup again.');

-- UPDATES is 0 (the self-update off, per machine only: the policy is a machine value) or 1 (as
-- without it); anything else is refused rather than read as either.
INSERT INTO `LaunchCondition` (`Condition`, `Description`) VALUES ('Installed OR NOT UPDATES OR UPDATES = "1" OR (UPDATES = "0" AND ALLUSERS = 1)', 'UPDATES=0 switches the updates off for the whole computer and needs an installation for all users (ALLUSERS=1 or MSIINSTALLPERUSER=""); UPDATES takes 0 or 1. Nothing was changed.');

-- Properties that must reach the installation service when it runs elevated.
UPDATE `Property` SET `Value` = 'WIX_DOWNGRADE_DETECTED;WIX_UPGRADE_DETECTED;INSTALLDIR;RAVELIN_MACHINE_SCOPE;RAVELIN_MACHINE_INSTALLDIR;RAVELIN_USER_INSTALLDIR;SKIP_WEBVIEW2_CHECK;UPDATES;WEBVIEW2_MACHINE_VERSION;WEBVIEW2_USER_VERSION' WHERE `Property` = 'SecureCustomProperties';

-- The Start-menu shortcut carries the application user model id that the program sets at start.
CREATE TABLE `MsiShortcutProperty` (`MsiShortcutProperty` CHAR(72) NOT NULL, `Shortcut_` CHAR(72) NOT NULL, `PropertyKey` LONGCHAR NOT NULL, `PropVariantValue` LONGCHAR NOT NULL PRIMARY KEY `MsiShortcutProperty`);
INSERT INTO `MsiShortcutProperty` (`MsiShortcutProperty`, `Shortcut_`, `PropertyKey`, `PropVariantValue`) VALUES ('RavelinShortcutAppId', 'RavelinShortcut', 'System.AppUserModel.ID', 'de.mervak.zelk-native');

-- File names in the short|long form that Windows Installer expects for names that are not 8.3.
UPDATE `File` SET `FileName` = 'WEBVIE~1.DLL|WebView2Loader.dll' WHERE `File` = 'WebView2Loader';
UPDATE `File` SET `FileName` = 'THIRD-~1.TXT|THIRD-PARTY-NOTICES.txt' WHERE `File` = 'ThirdPartyNotices';

-- wixl writes root 4 for HKMU; Windows Installer's value for it (the current user per user, the local
-- machine per machine) is -1.
UPDATE `Registry` SET `Root` = -1 WHERE `Root` = 4;

-- ravelin.exe's file version, as its version block has it (wixl leaves the column empty).
UPDATE `File` SET `Version` = '@FILE_VERSION@' WHERE `File` = 'RavelinExe';
