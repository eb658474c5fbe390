#ifdef _WIN32
#include "app/qt/TerminationSignals.h"

// Windows ends a windowed program by closing its window, which the window handles itself.
struct TerminationSignals::Impl {};

TerminationSignals::TerminationSignals(std::function<void()>, QObject* parent) : QObject(parent) {}

TerminationSignals::~TerminationSignals() = default;

#endif
