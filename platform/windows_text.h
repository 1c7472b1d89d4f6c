#pragma once

// What the Windows side of the platform layer shares: text between UTF-8 and the system's UTF-16,
// and the system's errors as SystemError sees them.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>
#include <string_view>

#include "platform/platform.h"

namespace qalvenor::platform {

std::wstring Wide(std::string_view utf8);
std::string Utf8(std::wstring_view wide);

SystemError::Kind KindOf(DWORD error);
// The system's words for a GetLastError() code, without the closing full stop.
std::string MessageOf(DWORD error);

}  // namespace qalvenor::platform
