#pragma once

#include <QString>

#include <exception>

class AppStrings;

// The words a user reads when a call to the backend failed: always a catalogue text in the UI
// language, never the service's or the network's own message, which belongs in the log.
// A call that got no answer at all reads `noConnection`; any other failure reads `otherwise`.
QString failureText(const AppStrings &strings, const std::exception &failure, const QString &otherwise);

// Whether `failure` is one of the backend client's failures that got no answer from the service
// (no network, the service down, a timeout).
bool isConnectionFailure(const std::exception &failure);
