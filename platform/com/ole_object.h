#pragma once
// What a container needs to embed a control in its window: the site the control reports to, the
// in-place activation into a window of the container's, the control's rectangle in it, and the
// type description of the class. Windows are the toolkit's widgets of this process, passed
// opaquely so this layer stays toolkit-free.
#include <cstdint>

#include "platform/com/dispatch.h"

namespace platform::com {

inline constexpr Guid kIidOleObject{
    0x90F41E4A, 0xE096, 0x43C4, {0x84, 0xC5, 0x25, 0x41, 0x0E, 0x5C, 0x7B, 0x30}};
inline constexpr Guid kIidOleInPlaceObject{
    0xD9E7A38A, 0x9314, 0x4939, {0xA7, 0xE8, 0xF3, 0x44, 0xD2, 0x67, 0x3B, 0x40}};
inline constexpr Guid kIidProvideClassInfo{
    0x0444C5A7, 0x0A90, 0x4674, {0x97, 0x85, 0x15, 0xBF, 0xB9, 0xB0, 0x10, 0x50}};
inline constexpr Guid kIidOleClientSite{
    0x3CB09E6D, 0x996E, 0x4D9F, {0x96, 0x94, 0x13, 0x66, 0x4B, 0x3A, 0xCE, 0xC4}};

// A QWidget* of this process.
using NativeWindow = void*;

struct Rect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    int32_t Width() const { return right - left; }
    int32_t Height() const { return bottom - top; }
    friend bool operator==(const Rect&, const Rect&) = default;
};

enum class Verb : int32_t { kShow = -1, kInPlaceActivate = -5, kUiActivate = -4, kHide = -3 };

class IOleClientSite : public IUnknown {
public:
    // The control became the active one of its container.
    virtual void OnUiActivate() = 0;

protected:
    ~IOleClientSite() = default;
};

class IOleObject : public IUnknown {
public:
    virtual HResult SetClientSite(IOleClientSite* site) = 0;
    // In-place activation creates the control's window as a child of parent at position.
    virtual HResult DoVerb(Verb verb, NativeWindow parent, const Rect& position) = 0;
    // Destroys the control's window and drops the site and every event connection.
    virtual HResult Close() = 0;

protected:
    ~IOleObject() = default;
};

class IOleInPlaceObject : public IUnknown {
public:
    // position in the parent window's coordinates.
    virtual HResult SetObjectRects(const Rect& position) = 0;
    // The control's own window, null before activation and after Close.
    virtual NativeWindow GetWindow() = 0;

protected:
    ~IOleInPlaceObject() = default;
};

class IProvideClassInfo : public IUnknown {
public:
    virtual const CoClassInfo* GetClassInfo() = 0;

protected:
    ~IProvideClassInfo() = default;
};

}  // namespace platform::com
