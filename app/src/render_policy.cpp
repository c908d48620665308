/*
 * Derives how pages are drawn from the GL renderer's name and the user's setting: the name gives a
 * default, the setting may replace it, and the software flag is settled last.
 */
#include "render_policy.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace quom::shell {

bool is_software_renderer(std::string_view renderer) {
    std::string lower(renderer);
    // `unsigned char` keeps bytes above 127 from reaching `tolower` as negative values, which is
    // undefined.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    constexpr std::array<std::string_view, 3> kSoftware = {"llvmpipe", "softpipe", "swrast"};
    return std::any_of(kSoftware.begin(), kSoftware.end(),
                       [&](std::string_view name) { return lower.find(name) != std::string::npos; });
}

RenderPolicy choose_render_policy(std::optional<std::string_view> renderer, std::optional<std::string_view> chosen) {
    RenderPolicy policy;
    policy.software = !renderer || is_software_renderer(*renderer);
    // Compositing in software costs far more than drawing without it.
    policy.acceleration = policy.software ? Acceleration::Never : Acceleration::OnDemand;
    // An unset or unknown value matches none of these and keeps the default. "always" on llvmpipe
    // gives Always, yet `software` stays true.
    if (chosen == "always") policy.acceleration = Acceleration::Always;
    if (chosen == "on-demand") policy.acceleration = Acceleration::OnDemand;
    if (chosen == "never") policy.acceleration = Acceleration::Never;
    // Without acceleration even a GPU leaves the drawing to the processor.
    policy.software = policy.software || policy.acceleration == Acceleration::Never;
    return policy;
}

}  // namespace quom::shell
