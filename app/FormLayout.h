// Where the two windows (app/qt on Linux, app/win32 on Windows) put their rows: one row per job,
// the button at left 24 (121 × 25), its gauge at left 168 (369 × 25), rows 32 pixels apart from
// top 16, in client coordinates.
#pragma once

namespace mig::form {

constexpr int kButtonLeft = 24;
constexpr int kButtonWidth = 121;
constexpr int kGaugeLeft = 168;
constexpr int kGaugeWidth = 369;
constexpr int kRowHeight = 25;
constexpr int kFirstTop = 16;
constexpr int kRowStep = 32;

}  // namespace mig::form
