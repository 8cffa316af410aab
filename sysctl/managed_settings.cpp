/*
 * Looks settings up by scanning their table, and rounds or judges values, keeping no state between
 * calls.
 */
#include "managed_settings.h"

#include <climits>

const ManagedSetting* managedSetting(std::string_view name) {
    for (const ManagedSetting& setting : kManagedSettings) {
        if (setting.name == name) return &setting;
    }
    return nullptr;
}

long long roundedShmmax(long long value) {
    if (value % kShmmaxUnit == 0) return value;
    const long long rest = kShmmaxUnit - value % kShmmaxUnit;
    // Comparing with LLONG_MAX - rest keeps the sum from overflowing; 33554433 has a rest of 16383
    // and gives 33570816.
    return value <= LLONG_MAX - rest ? value + rest : LLONG_MAX - LLONG_MAX % kShmmaxUnit;
}

KernelTake kernelTakes(std::string_view name, long long value, long long page) {
    // Tested before the lookup, so a negative value is refused even for an unmanaged name.
    if (value < 0) return KernelTake::kNegative;
    const ManagedSetting* setting = managedSetting(name);
    if (setting == nullptr) return KernelTake::kTaken;
    // page must not be zero, since it divides here.
    if (setting->kind == SettingKind::kWholePages && value % page != 0) {
        return KernelTake::kNotWholePages;
    }
    if (setting->kind == SettingKind::kCount && value > kLargestCount) {
        return KernelTake::kAboveLargestCount;
    }
    return KernelTake::kTaken;
}
