#pragma once
#include <QString>

// The folder a window last chose, kept as the value "LastLocation" of its
// own registry key under the current user, so that its file dialog opens
// there next time.

// The folder stored under the key; fallback when none is stored.
QString readLastLocation(const char* key, const QString& fallback);
void writeLastLocation(const char* key, const QString& folder);
