#pragma once

#include "network/ReplyGuard.h"

// Bounds of what a download's reply body may hold, so none is taken into
// memory whole beyond them; every other rule of the requests is ReplyGuard's.
namespace UpdateNetwork {

// A signed URL is a few hundred bytes and the registry document some ten
// kilobytes; firmware images and script archives a few megabytes.
constexpr qint64 kMaxSignerReplyBytes = 4 * 1024 * 1024;
constexpr qint64 kMaxDocumentBytes = 4 * 1024 * 1024;
constexpr qint64 kMaxPackageBytes = 128 * 1024 * 1024;

} // namespace UpdateNetwork
