/*
 * Fills a HeldFile from disk or from a stream, with zeroed spare bytes after the data in both
 * cases. LoadHeldInput picks the route: a pipe goes to LoadHeldStream, which grows its buffer as
 * bytes arrive, and other paths go to LoadHeldFile, which asks for the size first and reads once.
 * Both build the contents in a local buffer and hand it to the HeldFile as the last step, so a
 * partly read buffer is never held. They differ on failure: a failed stream load leaves the
 * earlier contents in place, while LoadHeldFile has given them up once the size is known.
 */
#include "HeldFile.h"

#include "SysUtils.h"
#include "internal/ForOverwrite.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <new>
#include <thread>

std::span<const std::uint8_t> HeldFile::Bytes() const {
    if (!Data || Size <= 0) {
        // Nothing held and an empty file held both give an empty span; Held() tells them apart.
        return {};
    }
    return {Data.get(), static_cast<std::size_t>(Size)};
}

void HeldFile::Release() {
    Data.reset();
    Size = 0;
    Room = 0;
}

namespace {

std::atomic<std::int64_t> heldFileWaitMs{0};

// vcl::FileOpen, tried again while another handle holds the file, until the
// wait set is over.
int OpenWaitingWhileHeld(const std::string& path) {
    using Clock = std::chrono::steady_clock;
    // The wait is read once per open, so a change made meanwhile counts from the next one.
    const auto deadline = Clock::now() + std::chrono::milliseconds(heldFileWaitMs.load());
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        const int handle = vcl::FileOpen(path);
        const auto now = Clock::now();
        // The clock is read after the attempt, so even a wait of 0 tries once.
        if (handle >= 0 || !vcl::IsHeldElsewhereError(vcl::ErrorOf(handle)) || now >= deadline) {
            return handle;
        }
        // Pauses run 1, 2, 4, 8, 16, then 20 ms, and the last is cut short at the deadline.
        std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
        pause = std::min(2 * pause, std::chrono::milliseconds(20));
    }
}

} // namespace

void SetHeldFileWait(std::chrono::milliseconds wait) {
    heldFileWaitMs.store(wait.count());
}

LoadOutcome LoadHeldFile(const std::string& path, HeldFile& file) {
    const int handle = OpenWaitingWhileHeld(path);
    if (handle < 0) {
        return {LoadStatus::Failed, path + " - File Open Error", vcl::ErrorOf(handle)};
    }

    // A failed size is not stored: what is held keeps its own size, so a later
    // run still sees all of it.
    const std::int32_t size = vcl::FileSeek(handle, 0, vcl::SeekOrigin::End);
    if (size < 0) {
        vcl::FileClose(handle);
        return {LoadStatus::Failed, path + " - File Seek Error", vcl::ErrorOf(size)};
    }

    std::unique_ptr<std::uint8_t[]> data;
    std::size_t room = static_cast<std::size_t>(size);
    if (file.Data && file.Room >= room) {
        // Moved out before Release(), which would otherwise free the buffer about to be reused.
        data = std::move(file.Data);
        room = file.Room;
        file.Release();
    } else {
        // The old buffer goes first, so the two are never in memory together; if the allocation
        // then fails, `file` is left empty.
        file.Release();
        // An eighth more, for the next file of a run being a little longer;
        // pages never read into are never taken.
        room += room / 8;
        try {
            data = tolvane::MakeForOverwrite<std::uint8_t[]>(room + HeldFile::Spare);
        } catch (const std::bad_alloc&) {
            vcl::FileClose(handle);
            return {LoadStatus::Fatal, "Memory allocation Error"};
        }
        vcl::AdviseLargePages(std::span<std::uint8_t>(data.get(), room));
    }

    (void)vcl::FileSeek(handle, 0, vcl::SeekOrigin::Begin);
    const std::int32_t got =
        vcl::FileRead(handle, std::span<std::uint8_t>(data.get(), static_cast<std::size_t>(size)));
    vcl::FileClose(handle);
    if (got != size) {
        // An unterminated buffer is never held. A short read (the file
        // shrank meanwhile) has no code.
        return {LoadStatus::Failed, path + " - File Read Error", vcl::ErrorOf(got)};
    }

    std::memset(data.get() + size, 0, HeldFile::Spare);
    file.Data = std::move(data);
    file.Size = size;
    file.Room = room;
    return {LoadStatus::Loaded, {}};
}

LoadOutcome LoadHeldStream(const std::string& name, std::FILE* input, HeldFile& file) {
    constexpr std::size_t Largest = std::numeric_limits<std::int32_t>::max();
    std::unique_ptr<std::uint8_t[]> data;
    std::size_t capacity = 0; // of the data, without the spare bytes
    std::size_t size = 0;
    while (true) {
        if (size == capacity) {
            if (capacity == Largest) {
                // One byte more than a file may hold is enough to refuse it.
                std::uint8_t probe = 0;
                if (std::fread(&probe, 1, 1, input) == 1) {
                    return {LoadStatus::Failed, name + " - File Seek Error", vcl::TooLargeError()};
                }
                break;
            }
            // Doubles from 64 KiB; after 2^30 the next step is held to 2^31 - 1, the largest size
            // the 32-bit Size can take.
            const std::size_t grown =
                std::min(Largest, std::max<std::size_t>(64 * 1024, 2 * capacity));
            std::unique_ptr<std::uint8_t[]> larger;
            try {
                larger = tolvane::MakeForOverwrite<std::uint8_t[]>(grown + HeldFile::Spare);
            } catch (const std::bad_alloc&) {
                return {LoadStatus::Fatal, "Memory allocation Error"};
            }
            if (size > 0) {
                std::memcpy(larger.get(), data.get(), size);
            }
            data = std::move(larger);
            capacity = grown;
        }
        const std::size_t got = std::fread(data.get() + size, 1, capacity - size, input);
        size += got;
        // The request is never for zero bytes, so a count of 0 means the end or an error, which
        // ferror tells apart below.
        if (got == 0) {
            break;
        }
    }
    if (std::ferror(input)) {
        return {LoadStatus::Failed, name + " - File Read Error", vcl::StreamError()};
    }
    // The first pass always allocates, so `data` is set even for empty input, which is then held
    // with Size 0.
    std::memset(data.get() + size, 0, HeldFile::Spare);
    file.Release();
    file.Data = std::move(data);
    file.Size = static_cast<std::int32_t>(size);
    return {LoadStatus::Loaded, {}};
}

LoadOutcome LoadHeldInput(const std::string& path, HeldFile& file) {
    if (!vcl::IsPipe(path)) {
        return LoadHeldFile(path, file);
    }
    const auto stream = vcl::StreamOpen(path);
    if (!stream) {
        return {LoadStatus::Failed, path + " - File Open Error", vcl::StreamError()};
    }
    return LoadHeldStream(path, stream.get(), file);
}
