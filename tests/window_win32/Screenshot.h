// Pictures of the Win32 window for a person to look at, and for the tests
// to check that what they show was drawn.
#pragma once

#include <windows.h>

#include <filesystem>
#include <optional>
#include <vector>

// The form's client area as its controls paint it, 24 bits a pixel, rows
// bottom-up as a BMP file keeps them.
struct Screenshot {
    int Width = 0;
    int Height = 0;
    DWORD Stride = 0;
    std::vector<unsigned char> Bits;

    // How many pixels of the rectangle are darker than mid-grey: text.
    [[nodiscard]] int DarkPixels(const RECT& area) const;
};

// The window's client area with its visible controls; none when it cannot
// be drawn.
[[nodiscard]] std::optional<Screenshot> TakeScreenshot(HWND window);

// Into a BMP file. False when it cannot be written.
[[nodiscard]] bool SaveBmp(const Screenshot& shot, const std::filesystem::path& path);
