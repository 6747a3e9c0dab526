/*
 * Checks how the update section of a deployment configuration becomes endpoints and a key, and
 * when an updater is made from it. Some tests parse a configuration built by config_with; others
 * use the deployment compiled into the test program. The last one builds a LinuxUpdater directly,
 * so that placeholder filling can be tested without an install.
 */
#include "core/deployment.h"
#include "updater/linux_updater.h"

#include <gtest/gtest.h>

using namespace vomlar;

namespace {

nlohmann::json config_with(nlohmann::json update)
{
    nlohmann::json config = {
        { "identity", { { "product", "VOMLAR" }, { "version", "0.7.3" }, { "identifier", "com.vomlar.launcher" } } },
        { "api", "https://api.test/api" },
        { "site", "https://site.test" },
        { "hosts", nlohmann::json::object() },
        { "game_origins", nlohmann::json::array() },
        { "rpc", nlohmann::json::object() },
    };
    // A null argument leaves the "update" key out altogether, which is how the tests express a
    // deployment without updates.
    if (!update.is_null())
        config["update"] = update;
    return config;
}

} // namespace

TEST(UpdateDeployment, CarriesEndpointsAndKey)
{
    auto d = parse_deployment(config_with({ { "endpoint", "https://u.test/linux/latest.json" },
        { "endpoints", { "https://mirror.test/latest.json" } }, { "public_key", "a2V5" } }));
    // The single "endpoint" comes first and the "endpoints" list follows it.
    EXPECT_EQ(d.update_endpoints,
        (std::vector<std::string> { "https://u.test/linux/latest.json", "https://mirror.test/latest.json" }));
    EXPECT_EQ(d.update_public_key, "a2V5");

    EXPECT_TRUE(parse_deployment(config_with(nullptr)).update_endpoints.empty());
    // An empty endpoint string is dropped, not kept as an empty address.
    EXPECT_TRUE(parse_deployment(config_with({ { "endpoint", "" }, { "public_key", "" } })).update_endpoints.empty());
}

TEST(UpdateDeployment, TheTestDeploymentNamesALoopbackEndpointAndAValidKey)
{
    auto d = compiled_deployment();
    ASSERT_EQ(d.update_endpoints.size(), 1u);
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(d.update_endpoints[0].rfind("https://127.", 0), 0u) << d.update_endpoints[0];
    EXPECT_EQ(d.update_public_key.size(), 152u);
    EXPECT_TRUE(parse_minisign_key(d.update_public_key));
}

TEST(UpdateDeployment, TheUpdaterStaysOffOutsideAPerUserInstall)
{
    // This test program runs from a build folder, like a system install runs from /usr/bin.
    EXPECT_FALSE(make_linux_updater(compiled_deployment()));
    auto no_endpoint = compiled_deployment();
    no_endpoint.update_endpoints.clear();
    EXPECT_FALSE(make_linux_updater(no_endpoint));
}

TEST(UpdateDeployment, FillsThePlaceholdersOfTheEndpoint)
{
    LinuxUpdater updater({ .running = *parse_version("0.7.3") });
    EXPECT_EQ(updater.endpoint_address("https://u.test/{{target}}/{{arch}}/{{current_version}}/{{bundle_type}}.json"),
        "https://u.test/linux/" + LinuxUpdater::architecture() + "/0.7.3/tar.json");
    // An address without placeholders passes through unchanged.
    EXPECT_EQ(updater.endpoint_address("https://u.test/linux/latest.json"), "https://u.test/linux/latest.json");
    EXPECT_EQ(LinuxUpdater::platform_keys().front(), "linux-" + LinuxUpdater::architecture());
}
