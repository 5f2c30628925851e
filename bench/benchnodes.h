// Node numbers of the benchmarks: above the supervisor's byte range, apart from the fuzz targets'.
#pragma once

namespace benchnodes {
constexpr unsigned kServices = 320;
constexpr unsigned kReadBlock = 321; // UDP port 65321 on 127.0.0.1
} // namespace benchnodes
