#pragma once
// The main window's caption, window classes and control ids. End-to-end test
// helpers find the window by its caption and read the controls by these ids.

namespace installer {

inline constexpr char kForm2Caption[] = "Package installation";
inline constexpr wchar_t kForm2CaptionW[] = L"Package installation";
inline constexpr wchar_t kForm2ClassName[] = L"ZipInstallerForm2";
// The percentage gauge's own window class; it answers PBM_GETPOS,
// PBM_GETRANGE, PBM_SETRANGE32, PBM_SETPOS and PBM_DELTAPOS like a progress
// bar.
inline constexpr wchar_t kGaugeClassName[] = L"ZipInstallerGauge";

inline constexpr int kIdImage2 = 100;
inline constexpr int kIdMemo1 = 101;
inline constexpr int kIdBitBtnInstall = 102;
inline constexpr int kIdBitBtnExit = 103;
inline constexpr int kIdPanelAnim = 104;
inline constexpr int kIdGauge = 105;  // a child of PanelAnim
inline constexpr int kIdAnimateSearchingKey = 106;
inline constexpr int kIdAnimateCopyFiles = 107;
// The timer id of TimerClose (SetTimer on the main window).
inline constexpr int kIdTimerClose = 108;

}  // namespace installer
