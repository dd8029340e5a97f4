// The figures the monitoring feed hands to Collector::Update every run.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace ostrel::metrics {

struct WorkloadMetric {
  std::string Name{}, Status{}, Mode{};
  double CPUPercent = 0;
  std::uint64_t MemoryBytes = 0;
  std::uint64_t MemoryLimitMB = 0;  // the limit in bytes, published as jorv_workload_memory_limit_bytes
};

struct S2ZMetric {
  std::int64_t FrozenContainers = 0, RunningContainers = 0;
  std::uint64_t MemorySavedBytes = 0;
  std::int64_t TotalFreezes = 0, TotalThaws = 0;  // running totals of the source
  double AvgThawLatencyMs = 0;
};

struct MeteringMetric {
  std::int64_t ConversionsToday = 0, DeploysToday = 0, ActiveKeys = 0;
};

struct ComplianceMetric {
  std::int64_t CriticalCVEs = 0, HighCVEs = 0, MediumCVEs = 0, LowCVEs = 0, TotalImages = 0;
  double AttestedPercent = 0;
};

struct DesktopInstanceMetric {
  std::string AppName{}, Protocol{}, Backend{}, GPUVendor{};
  double DisplayLatencyMs = 0, AudioQuality = 0, GPUUtilizationPct = 0;
  std::uint64_t ProfileStorageBytes = 0;
  double LaunchMs = 0;
};

struct DesktopMetric {
  std::map<std::string, std::int64_t> Instances{};  // by status
  std::vector<DesktopInstanceMetric> PerInstance{};
  double CASDedup = 0;
  std::uint64_t CASBytesSaved = 0;
  std::map<std::string, std::int64_t> FreezeThawCounts{};  // running totals by operation
};

struct Snapshot {
  std::vector<WorkloadMetric> Workloads{};
  S2ZMetric S2Z{};
  MeteringMetric Metering{};
  ComplianceMetric Compliance{};
  DesktopMetric Desktop{};
};

}  // namespace ostrel::metrics
