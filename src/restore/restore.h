// The restore request: texts and limits.
#ifndef ORRELIN_RESTORE_RESTORE_H_
#define ORRELIN_RESTORE_RESTORE_H_

#include <chrono>
#include <cstddef>

namespace orrelin {

inline constexpr std::size_t kRestoreBodyLimit = 1024;
inline constexpr std::chrono::seconds kValidationBound{120};
inline constexpr const char* kConfirmationWord = "ПРОШИТЬ";
inline constexpr const char* kConfirmationRefused = "для удаления данных введите ПРОШИТЬ";
inline constexpr const char* kDeviceNotReady = "DFU/Recovery и ECID не подтверждены";
inline constexpr const char* kNoIpswSelected = "сначала выберите IPSW";
inline constexpr const char* kRestoreStarting = "Восстановление ";

}  // namespace orrelin

#endif  // ORRELIN_RESTORE_RESTORE_H_
