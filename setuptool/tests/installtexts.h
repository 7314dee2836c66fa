// What the install page shows after an install and a removal: the texts of its result boxes,
// and a worked example of its whole status text. Shared by the page's tests and the check of the
// x86 tool, which must show the same.
#pragma once

namespace install_texts {

inline constexpr wchar_t kInstalled[] = L"Считыватель Норд-Крипт Vestrel успешно установлен.";
inline constexpr wchar_t kRemoved[] = L"Считыватель Норд-Крипт Vestrel успешно удален.";

// The status text of an install and of a removal on a host 4.0.10 in both views, whatever
// folders the host uses: each file line carries the architecture of the support library that
// the pass found, each registry line the view.
inline constexpr wchar_t kInstallStatusBothViews[] =
    L"Обнаружена (x86) регистрационная информация НордКрипт 4.0.10\n"
    L"\n"
    L"Обнаружена (x64) регистрационная информация НордКрипт 4.0.10\n"
    L"\n"
    L"Отсутствует (x86) драйвер считывателя Vestrel Tessel....установлен.\n"
    L"Отсутствует (x86) драйвер устройства Tessel....установлен.\n"
    L"Отсутствует (x64) драйвер считывателя Vestrel Tessel....установлен.\n"
    L"Отсутствует (x64) драйвер устройства Tessel....установлен.\n"
    L"Отсутствует регистрационная информация (x86) приложения Vestrel.... создана.\n"
    L"Отсутствует регистрационная информация (x64) приложения Vestrel.... создана.\n"
    L"Отсутствует регистрационная информация (x86) носителя Vestrel....создана.\n"
    L"Отсутствует регистрационная информация (x64) носителя Vestrel....создана.\n"
    L"Отсутствует регистрационная информация (x86) считывателя Vestrel....создана.\n"
    L"Отсутствует регистрационная информация (x64) считывателя Vestrel....создана.";
inline constexpr wchar_t kRemoveStatusBothViews[] =
    L"Обнаружена (x86) регистрационная информация НордКрипт 4.0.10\n"
    L"\n"
    L"Обнаружена (x64) регистрационная информация НордКрипт 4.0.10\n"
    L"\n"
    L"Обнаружен (x86) драйвер считывателя Vestrel Tessel....удален.\n"
    L"Обнаружен (x86) драйвер устройства Tessel....удален.\n"
    L"Обнаружен (x64) драйвер считывателя Vestrel Tessel....удален.\n"
    L"Обнаружен (x64) драйвер устройства Tessel....удален.\n"
    L"Обнаружена регистрационная информация (x86) приложения Vestrel. ... удалена.\n"
    L"Обнаружена регистрационная информация (x64) приложения Vestrel. ... удалена.\n"
    L"Обнаружена регистрационная информация (x86) носителя Vestrel....удалена\n"
    L"Обнаружена регистрационная информация (x64) носителя Vestrel....удалена\n"
    L"Обнаружена регистрационная информация (x86) считывателя Vestrel....удалена.\n"
    L"Обнаружена регистрационная информация (x64) считывателя Vestrel....удалена.";

}  // namespace install_texts
