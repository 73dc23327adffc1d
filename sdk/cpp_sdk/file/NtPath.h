// Conversions between the forms Windows gives one path: drive-letter
// (C:\Windows), UNC (\\server\share), long-path (\\?\C:\..., \\?\UNC\...),
// NT (\??\C:\..., \??\UNC\...) and kernel device forms
// (\Device\HarddiskVolume3\Windows, \Device\Mup\server\share).
//
// These are text functions for paths in Windows form, such as paths that
// Windows machines report; a Linux path is never given a prefix by them
// except by ToLongPath and ToNtPath, which prefix whatever they are given.
// The device conversions look drives up in a drive table
// (platform/DosDevices); the machine's own is empty here, since Linux has
// no drive letters, and another can be given.
//
// Nothing keeps state, logs or throws (apart from memory exhaustion).
#pragma once

#include <string>

#include "platform/DosDevices.h"

// "\Device\Mup\server\share\f" (any letter case) becomes
// "\\server\share\f"; a path that starts with the device of a drive of
// `devices`, followed by a separator or the end, becomes that drive
// followed by the rest of the path. Anything else, or a drive whose device
// cannot be asked, leaves the path unchanged.
std::string DevicePathToDosPath(const std::string& path,
                                const DosDevices& devices = DosDevices::System());
// "\\server\share" becomes "\Device\Mup\server\share"; a path that starts
// with a drive of `devices` (any letter case) becomes the drive's device
// followed by the rest, or stays unchanged when that device cannot be
// asked. Empty when no drive matches.
std::u16string DosPathToDevicePath(const std::u16string& path,
                                   const DosDevices& devices = DosDevices::System());
// The NT form: "\\?\UNC\" and "\\" become "\??\UNC\", "\\?\" becomes
// "\??\", a \Device\Mup\ path stays, and anything else is put after "\??\".
std::string ToNtPath(std::string path);
// A path of 260 bytes or more gets the long-path prefix ("\\?\UNC\" in
// place of the "\\" of a network path) unless it has one.
std::string ToLongPath(std::string path);
// "c:\$recycle.bin..." in any letter case gets ":\$RECYCLE.BIN" written in
// capitals after its drive letter.
void FixRecycleBinCase(std::string& path);
// The path without a leading "\??\".
std::string StripNtPrefix(const std::string& path);
