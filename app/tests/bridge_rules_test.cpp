// The small rules of the bridge: routing, content types, the page policy, event texts
// and the tray's menu.

#include "content_type.hpp"
#include "event_text.hpp"
#include "ipc_route.hpp"
#include "page_policy.hpp"
#include "service_url.hpp"
#include "tray_actions.hpp"

#include <gtest/gtest.h>

namespace quom::shell {
namespace {

// route_name() takes off the leading slash, and the lookup then wants the whole name.
// "window.close" gives no service, so a page can ask to be hidden but not closed through this
// lookup.
TEST(IpcRoute, WindowServicesAndCommands) {
    EXPECT_EQ(window_service_named("window.minimize"), WindowService::Minimize);
    EXPECT_EQ(window_service_named("window.toggle_maximize"), WindowService::ToggleMaximize);
    EXPECT_EQ(window_service_named("window.hide"), WindowService::Hide);
    EXPECT_EQ(window_service_named("window.start_drag"), WindowService::StartDrag);
    EXPECT_FALSE(window_service_named("window.close"));
    EXPECT_EQ(route_name("/get_state"), "get_state");
    EXPECT_EQ(route_name("/window.hide"), "window.hide");
}

// Case and parameters do not count: the second value is cut at the semicolon and still matches.
// Other types, plain text included, are not treated as raw bytes.
TEST(IpcRoute, OnlyOctetStreamBodiesAreRaw) {
    EXPECT_TRUE(is_raw_content_type("application/octet-stream"));
    EXPECT_TRUE(is_raw_content_type("Application/Octet-Stream; charset=binary"));
    EXPECT_FALSE(is_raw_content_type("application/json"));
    EXPECT_FALSE(is_raw_content_type("text/plain;charset=UTF-8"));
}

// Names are lowered on the way in, so lookups must use lower-case keys. "Accept" and "accept"
// therefore meet in one entry, and their values are joined in order of arrival instead of the
// later one replacing the earlier.
TEST(IpcRoute, HeaderNamesAreLowerCase) {
    std::map<std::string, std::string> headers;
    add_header(headers, "X-Clip", "c1");
    add_header(headers, "Accept", "a");
    add_header(headers, "accept", "b");
    EXPECT_EQ(headers.at("x-clip"), "c1");
    EXPECT_EQ(headers.at("accept"), "a, b");
}

TEST(PagePolicy, ViewsStayOnTheBundle) {
    EXPECT_EQ(choose_navigation("quom://localhost/index.html"), NavigationChoice::Allow);
    EXPECT_EQ(choose_navigation("https://example.com/"), NavigationChoice::OpenInBrowser);
    EXPECT_EQ(choose_navigation("http://example.com/"), NavigationChoice::OpenInBrowser);
    // The scheme is compared case-sensitively, and what matches no rule is refused rather than
    // handed to the browser.
    EXPECT_EQ(choose_navigation("HTTPS://example.com/"), NavigationChoice::Refuse);
    EXPECT_EQ(choose_navigation("file:///etc/passwd"), NavigationChoice::Refuse);
    EXPECT_EQ(choose_navigation("quom://localhost.evil/index.html"), NavigationChoice::Refuse);
    // The page policy lets pages load media over this scheme, but a view may not navigate to it.
    EXPECT_EQ(choose_navigation("asset://localhost/%2Fetc"), NavigationChoice::Refuse);
    EXPECT_EQ(choose_navigation("about:blank"), NavigationChoice::Refuse);
}

// The whole text is compared, so a change in order or spacing fails as well. The service origin
// must appear twice, under img-src and connect-src. With no script-src given, scripts fall back to
// default-src and load from the bundle only.
TEST(PagePolicy, ContentSecurityPolicyNamesExactlyTheServiceOrigin) {
    struct Case {
        const char* service_origin;
        const char* policy;
    };
    const Case cases[] = {
        {"http://127.0.0.1:8787",
         "default-src 'self'; img-src 'self' data: http://127.0.0.1:8787 https://cdn.discordapp.com; "
         "style-src 'self' 'unsafe-inline'; font-src 'self'; media-src 'self' blob: asset: asset://localhost; "
         "connect-src ipc: ipc://localhost asset: asset://localhost http://127.0.0.1:8787"},
        {"https://quom.example.org",
         "default-src 'self'; img-src 'self' data: https://quom.example.org https://cdn.discordapp.com; "
         "style-src 'self' 'unsafe-inline'; font-src 'self'; media-src 'self' blob: asset: asset://localhost; "
         "connect-src ipc: ipc://localhost asset: asset://localhost https://quom.example.org"},
    };
    for (const Case& c : cases) EXPECT_EQ(content_security_policy(c.service_origin), c.policy) << c.service_origin;
}

TEST(PagePolicy, TheServiceOriginComesFromTheServiceUrl) {
    // What the shell hands to the policy for a configured base URL with a path.
    EXPECT_EQ(url_origin(service_base_url("https://quom.example.org/base/")), "https://quom.example.org");
    // An IPv6 host keeps its brackets, without which the port could not be told from the address.
    EXPECT_EQ(url_origin(service_base_url("http://[::1]:9000")), "http://[::1]:9000");
}

// The payload is inserted as finished JSON, so callers must pass "c1" with its quotes. The `&&`
// guard makes the script do nothing on a page that has not defined the function.
TEST(EventText, ScriptAndWatchLine) {
    EXPECT_EQ(event_script("name-clip", "\"c1\""), "window.__quom_emit&&window.__quom_emit(\"name-clip\",\"c1\");");
    EXPECT_EQ(event_line("levels", "[0.5,null]"), R"({"event":"levels","payload":[0.5,null]})");
}

TEST(ContentType, ByExtension) {
    EXPECT_EQ(content_type_for("/index.html"), "text/html; charset=utf-8");
    EXPECT_EQ(content_type_for("/assets/index-1a2b.js"), "text/javascript; charset=utf-8");
    EXPECT_EQ(content_type_for("/assets/DMSans.WOFF2"), "font/woff2");
    EXPECT_EQ(content_type_for("voice.wav"), "audio/wav");
    EXPECT_EQ(content_type_for("/x.unknown"), "application/octet-stream");
    // The dot belongs to the folder "dir.d"; the file name has none, so the fallback type applies.
    EXPECT_EQ(content_type_for("/dir.d/noext"), "application/octet-stream");
}

TEST(TrayActions, MenuAndDecisions) {
    const auto menu = tray_menu(true);
    // An assertion, because the indexing below would run past the end of a shorter menu.
    ASSERT_EQ(menu.size(), 5U);
    EXPECT_EQ(menu[0].text, "Open QUOM");
    EXPECT_EQ(menu[1].text, "Clip now");
    EXPECT_EQ(menu[2].text, "Pause capture");
    EXPECT_TRUE(menu[2].checked);
    EXPECT_EQ(menu[3].kind, TrayMenuItem::Kind::Separator);
    EXPECT_EQ(menu[4].text, "Quit QUOM");

    using Action = TrayDecision::Action;
    EXPECT_EQ(decide_tray_item("open", std::nullopt).action, Action::ShowMain);
    EXPECT_EQ(decide_tray_item("clip", std::nullopt).action, Action::ClipWholeBuffer);
    EXPECT_EQ(decide_tray_item("quit", std::nullopt).action, Action::Quit);
    EXPECT_EQ(decide_tray_item("other", std::nullopt).action, Action::Nothing);
    // The mark has already flipped: checked means pause.
    EXPECT_EQ(decide_tray_item("pause", true).capture, Capture::Off);
    EXPECT_EQ(decide_tray_item("pause", false).capture, Capture::On);
    // Without a mark the choice falls to On, so capture is paused only on an explicit checked
    // state.
    EXPECT_EQ(decide_tray_item("pause", std::nullopt).capture, Capture::On);
}

}  // namespace
}  // namespace quom::shell
