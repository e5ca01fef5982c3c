/*
 * Paints a window's client area into an off-screen 24-bit bitmap by sending print messages, then
 * copies the pixels into a byte vector that outlives the GDI objects. Counting dark pixels and
 * writing the BMP file both read that vector, so all three functions depend on the same layout:
 * bottom-up rows, each padded to Stride bytes.
 */
#include "Screenshot.h"

#include <algorithm>
#include <cstdio>

int Screenshot::DarkPixels(const RECT& area) const {
    int dark = 0;
    // The rectangle is clipped to the picture, so one that is empty or wholly outside counts 0.
    for (int y = std::max(0L, area.top); y < std::min<LONG>(Height, area.bottom); ++y) {
        // The bottom row is stored first: with Height 93, y = 0 reads stored row 92.
        const unsigned char* row = Bits.data() + static_cast<DWORD>(Height - 1 - y) * Stride;
        for (int x = std::max(0L, area.left); x < std::min<LONG>(Width, area.right); ++x) {
            const unsigned char* pixel = row + x * 3;
            // Comparing the sum with 384 avoids a division: 127+128+128 = 383 is dark, 128 three
            // times is not.
            dark += (pixel[0] + pixel[1] + pixel[2]) < 3 * 128 ? 1 : 0;
        }
    }
    return dark;
}

// Each control is asked to paint itself, and copied to its place: Wine's
// PrintWindow paints only the form's own background, without them.
std::optional<Screenshot> TakeScreenshot(HWND window) {
    RECT client{};
    if (!GetClientRect(window, &client) || client.right <= 0 || client.bottom <= 0) {
        return std::nullopt;
    }
    Screenshot shot;
    shot.Width = client.right;
    shot.Height = client.bottom;
    // DIB rows end on a 4-byte boundary: a width of 203 needs 609 bytes and gets 612.
    shot.Stride = (static_cast<DWORD>(shot.Width) * 3 + 3) & ~3u;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = shot.Width;
    // A positive height is what makes the rows bottom-up.
    info.bmiHeader.biHeight = shot.Height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    ReleaseDC(nullptr, screen);
    const bool made = dc != nullptr && bitmap != nullptr;
    if (made) {
        HGDIOBJ old = SelectObject(dc, bitmap);
        SendMessageW(window, WM_PRINT, reinterpret_cast<WPARAM>(dc), PRF_CLIENT | PRF_ERASEBKGND);
        for (HWND child = GetWindow(window, GW_CHILD); child != nullptr;
             child = GetWindow(child, GW_HWNDNEXT)) {
            if (!IsWindowVisible(child)) {
                continue;
            }
            RECT area{};
            GetClientRect(child, &area);
            POINT at{0, 0};
            MapWindowPoints(child, window, &at, 1);
            // Each control into a bitmap of its own, copied to its place.
            HDC own = CreateCompatibleDC(dc);
            // Made from dc, which holds the 24-bit bitmap; the fresh own still holds a monochrome
            // one and would give a canvas without colour.
            HBITMAP canvas = CreateCompatibleBitmap(dc, area.right, area.bottom);
            if (own != nullptr && canvas != nullptr) {
                HGDIOBJ before = SelectObject(own, canvas);
                SendMessageW(child, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(own), PRF_CLIENT);
                BitBlt(dc, at.x, at.y, area.right, area.bottom, own, 0, 0, SRCCOPY);
                SelectObject(own, before);
            }
            if (canvas != nullptr) {
                DeleteObject(canvas);
            }
            if (own != nullptr) {
                DeleteDC(own);
            }
        }
        // GDI may batch drawing calls, so they are flushed before the bits are read directly.
        GdiFlush();
        const auto* from = static_cast<const unsigned char*>(bits);
        // Copied now, because deleting the bitmap frees this memory.
        shot.Bits.assign(from, from + shot.Stride * static_cast<DWORD>(shot.Height));
        // A bitmap still selected into a DC cannot be deleted.
        SelectObject(dc, old);
    }
    if (bitmap != nullptr) {
        DeleteObject(bitmap);
    }
    if (dc != nullptr) {
        DeleteDC(dc);
    }
    if (!made) {
        return std::nullopt;
    }
    return shot;
}

// Into a BMP file, for a person to look at. False when it cannot be written.
bool SaveBmp(const Screenshot& shot, const std::filesystem::path& path) {
    BITMAPFILEHEADER head{};
    BITMAPINFOHEADER info{};
    info.biSize = sizeof info;
    info.biWidth = shot.Width;
    info.biHeight = shot.Height;
    info.biPlanes = 1;
    info.biBitCount = 24;
    info.biCompression = BI_RGB;
    head.bfType = 0x4D42; // "BM"
    // 14 + 40 = 54: at 24 bits there is no colour table in between.
    head.bfOffBits = sizeof head + sizeof info;
    head.bfSize = head.bfOffBits + static_cast<DWORD>(shot.Bits.size());
    std::FILE* file = _wfopen(path.c_str(), L"wb");
    if (file == nullptr) {
        return false;
    }
    const bool written =
        std::fwrite(&head, sizeof head, 1, file) == 1 &&
        std::fwrite(&info, sizeof info, 1, file) == 1 &&
        std::fwrite(shot.Bits.data(), 1, shot.Bits.size(), file) == shot.Bits.size();
    // fclose comes first so that the file is closed even after a failed write; it also flushes
    // buffered data, so its own failure counts.
    return std::fclose(file) == 0 && written;
}
