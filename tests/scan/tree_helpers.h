// Small file-system chores of the walk and repair tests, on every system.
#pragma once

#include <string>

bool SetReadOnly(const std::u16string& path);
bool RemoveTree(const std::u16string& path);
