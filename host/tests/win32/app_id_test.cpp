// Start-up gives the process the application id that the installer's Start-menu shortcut carries.
#include <gtest/gtest.h>
#include <shobjidl.h>

#include <string>

#include "platform/ui.hpp"
#include "platform/win32/win32.app.hpp"

namespace {

using namespace ravelin;

TEST(ApplicationId, StartUpSetsTheIdOfTheShortcut) {
    ASSERT_TRUE(ui::start_toolkit("de.mervak.zelk-native", "Ravelin").ok());
    PWSTR id = nullptr;
    const HRESULT got = GetCurrentProcessExplicitAppUserModelID(&id);
    // Wine keeps no id (its getter answers E_NOTIMPL); Windows does.
    if (got == E_NOTIMPL) GTEST_SKIP() << "this system does not report the process's application id";
    ASSERT_EQ(got, S_OK) << std::hex << got;
    ASSERT_NE(id, nullptr);
    const std::wstring text(id);
    CoTaskMemFree(id);
    EXPECT_EQ(text, L"de.mervak.zelk-native");
}

}  // namespace
