/*
 * Holds the compile-time constants that registration, the class factories, type information and
 * event firing share: the library, interface, event and class GUIDs, the ProgIDs and display
 * names, the type library name, help file and 1.0 version, the misc-status bits and two dispatch
 * ids. Nothing here runs.
 */
#pragma once
// The control's public identities: fixed once chosen, registered and compiled into its type
// information.
#include <cstdint>

#include "platform/com/guid.h"

namespace control::module {

inline constexpr platform::com::Guid kLibId{
    0xFF64CEB1, 0xECFD, 0x4A77, {0x84, 0xC9, 0x21, 0x46, 0x42, 0x46, 0xB3, 0xFC}};
// QueryInterface hands out the IDispatch base for this id.
inline constexpr platform::com::Guid kIidDKestrinWeb{
    0x855EB08B, 0x13EC, 0x4260, {0xBD, 0xD0, 0x81, 0xD9, 0x25, 0xF2, 0x14, 0xE5}};
// m_events is built with this id, and FindConnectionPoint accepts no other.
inline constexpr platform::com::Guid kIidDKestrinWebEvents{
    0xC5DBFB53, 0x7EE8, 0x4F54, {0xB3, 0x8A, 0xEA, 0x1F, 0xF0, 0x0A, 0xCA, 0x6F}};
inline constexpr platform::com::Guid kClsidKestrinWeb{
    0x70FD023E, 0xB9E0, 0x4793, {0xB0, 0x58, 0x73, 0x16, 0xFB, 0x2F, 0x5F, 0x7A}};
inline constexpr platform::com::Guid kClsidKestrinWebPropPage{
    0xE7AF9312, 0x806A, 0x433D, {0xAE, 0x7E, 0x64, 0x51, 0xDA, 0x03, 0x1F, 0x5B}};

inline constexpr const char* kProgIdControl = "KESTRIN_WEB.Kestrin_WebCtrl.1";
inline constexpr const char* kProgIdPropPage = "KESTRIN_WEB.Kestrin_WebPropPage.1";
inline constexpr const char* kControlTypeName = "Kestrin_Web Control";
inline constexpr const char* kPropPageTypeName = "Kestrin_Web Property Page";
inline constexpr const char* kTypeLibName = "Kestrin_WebLib";
inline constexpr const char* kTypeLibHelpFile = "Kestrin_Web.hlp";
inline constexpr uint16_t kTypeLibMajor = 1;
inline constexpr uint16_t kTypeLibMinor = 0;

// Set client site first, activate when visible, inside-out, cannot link inside, recompose on
// resize.
inline constexpr uint32_t kMiscStatus = 0x20191;

inline constexpr int32_t kDispIdAboutBox = -552;
// Deliver fires the error event under this id.
inline constexpr int32_t kDispIdOnErrorMsg = 1;

}  // namespace control::module
