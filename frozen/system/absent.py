"""What the system names but this build does not ship, in one place.

The start-up has steps for the handheld's devices and its boot splash, the
prompt has words that launch the assistant's and the sharing service's apps,
and the launcher has a folder for each of the apps below; here none of them
exists, so the start-up skips those steps, the prompt leaves those words out
and the launcher shows only the apps it finds. An app installed under one of
these names still goes to the folder named for it.
"""

# Modules of the handheld and the boot splash.
MODULES = ('wifi', 'bt', 'usbdisk', 'splash')

# The launcher's apps that live on other builds, by folder.
FOLDER_APPS = (
    ('Music', ('uvoboard',)),
    ('Demos', ('forest', 'isostage', 'lowpoly', 'pulse', 'shaders', 'tweens', 'widgets',
               'parallax')),
    ('Dev', ('atlas', 'pixie', 'padtest', 'fontshow', 'sting', 'hwtest', 'cvbench', 'cvgate',
             'cvscope', 'cvnote')),
)

# Apps the prompt would have words for: the assistant and the sharing service's.
APPS = ('friend', 'world') + tuple(n for _, names in FOLDER_APPS for n in names)
