// The four buttons of the main window as one value, and the states the window
// moves through, for the window tests of every toolkit.
#pragma once

#include <ostream>
#include <string>

struct ButtonStates {
    bool Source = false;
    bool Bodylist = false;
    bool Colorlist = false;
    bool Extract = false;
    std::string ExtractCaption;
    bool operator==(const ButtonStates&) const = default;
};

inline void PrintTo(const ButtonStates& s, std::ostream* out) {
    *out << "{Source " << s.Source << ", Bodylist " << s.Bodylist << ", Colorlist " << s.Colorlist
         << ", Extract " << s.Extract << " \"" << s.ExtractCaption << "\"}";
}

inline const ButtonStates Started{true, true, false, false, "Extract"};
inline const ButtonStates DatabaseLoaded{true, true, false, true, "Extract"};
inline const ButtonStates RunCompleted{true, true, false, false, "Extract"};
inline const ButtonStates RunFailed{false, false, false, false, "Doing"};
