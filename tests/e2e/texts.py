"""What the installer's window and its boxes say, as the scenarios expect it
word for word.
"""


# What the window and its boxes say.
DLG = "Destination Folder Access Denied"
NEEDS_ADMIN = "Needs Administrator permission...."
ABORTED = "Upgrading of the current version aborted."
DETECTED = ("The software for which this package has been generated has been detected. "
            "Click-on the button Install to apply it.")
NOT_DETECTED = ("The software for which this package has been generated has not been detected. "
                "The package installation cannot be performed.")
CHECKING = "Checking programs running...."
CANNOT_UPGRADE = "The upgrading cannot be performed."
DONE = "Installation done successfully."
CHECK_ONLY = "Checked only (/CHECK): nothing was installed."
IN_PROGRESS = "Another installation of this package is in progress."
FAILED = "An error has occured preventing the current installation to finish properly."
# Added to the memo of a failure that the installation rolled back.
UNCHANGED = "The installed software was left unchanged."
WATCHED_RUNNING = "\n".join([CHECKING, 'The program "watched.exe" is currently running!', CANNOT_UPGRADE,
                             "Please close it first and retry."])
KERNEL32_LOADED = "\n".join([CHECKING, 'The dynamic-link library "kernel32.dll" is currently loaded in memory!',
                             CANNOT_UPGRADE, "Please close all applications and retry.",
                             "If the problem occurs again restart your computer."])
UAC_ADVICE = """\
Please check that the UAC "User Account Control" is disabled.
Otherwise the program cannot manage the installation of the release.
Method - Using Control Panel
1. Click Start and then open Control Panel.
2. In the Control Panel, click User Accounts and Family Safety.
3. Click User Account.
4. Click Turn User Account Control on or off.
5. Clear the tick or check mark on the box beside the Use User Account Contol(UAC).
6. Restart the computer and try again.
To enable UAC, simply tick or select the checkbox again."""
SIGNED_DESCRIPTION = "Signed package\nread in front of its signature"
