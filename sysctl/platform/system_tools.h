// The system tools run as root, and the owner the settings file is given.
// dd writes the new file from its standard input: cp skips a socket.
#pragma once

#ifdef __APPLE__
inline constexpr const char* kChmodTool = "/bin/chmod";
inline constexpr const char* kWriteTool = "/bin/dd";
inline constexpr const char* kLinkTool = "/bin/ln";
inline constexpr const char* kChownTool = "/usr/sbin/chown";
inline constexpr const char* kMoveTool = "/bin/mv";
inline constexpr const char* kRemoveTool = "/bin/rm";
inline constexpr const char* kSettingsOwner = "root:wheel";
#else
// Linux has no /usr/sbin/chown and no wheel group; group 0 is root.
inline constexpr const char* kChmodTool = "/bin/chmod";
inline constexpr const char* kWriteTool = "/bin/dd";
inline constexpr const char* kLinkTool = "/bin/ln";
inline constexpr const char* kChownTool = "/bin/chown";
inline constexpr const char* kMoveTool = "/bin/mv";
inline constexpr const char* kRemoveTool = "/bin/rm";
inline constexpr const char* kSettingsOwner = "root:root";
#endif
