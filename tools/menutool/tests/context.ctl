; A context menu as a GUI editor stores it.
[GENERAL]
Name=Image Context

[menu_root]
0=ID_FILE_OPEN &Open...	Ctrl+O
1=SEPARATOR
2=SUBMENU View
3=SUBMENU ^0
4=32799 Edit annotations

[menu_root#View]
0=ID_ZOOM_IN Zoom In
1=ID_ZOOM_OUT Zoom Out

[menu_root#Preset Window]
0=ID_PRESET_CT CT Abdomen
