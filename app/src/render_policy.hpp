#pragma once
// How the pages are drawn: with the GPU or in software, chosen from the renderer the
// system's GL offers, since a GPU device node proves nothing (virtual machines have one
// and still render in software).

#include <optional>
#include <string_view>

namespace quom::shell {

enum class Acceleration { Never, OnDemand, Always };

struct RenderPolicy {
    Acceleration acceleration = Acceleration::Never;
    // The pages are drawn without a GPU and take their light profile.
    bool software = true;
};

// Whether a GL renderer string names a software rasteriser (llvmpipe, softpipe, swrast).
bool is_software_renderer(std::string_view renderer);

// `renderer`: the GL renderer's name, or nothing when no GL context could be made.
// `chosen`: QUOM_HARDWARE_ACCELERATION ("never", "always", "on-demand"), when set.
RenderPolicy choose_render_policy(std::optional<std::string_view> renderer, std::optional<std::string_view> chosen);

}  // namespace quom::shell
