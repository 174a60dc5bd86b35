#include "kit/model/VNKAccountModels.h"
#include "kit/model/VNKAuxiliaryModels.h"
#include "kit/model/VNKHub.h"
#include "kit/model/VNKLibrary.h"
#include "kit/model/VNKMediaProviderModels.h"
#include "kit/model/VNKSource.h"

#include "tests/kit/model/MetadataTestSupport.h"

#include <gtest/gtest.h>

#include <string>

using metadata_test::containerFromText;
using metadata_test::fixtureText;

namespace {

// Touches what a screen would read from every kind of child, so a mutated answer that leaves a
// model half-filled shows up as a crash or a sanitizer report here rather than in a screen.
void readEverything(const VNKContainer& container) {
    for (auto& child : container.allChildren()) {
        child->XMLString();
        child->description();
        if (auto hub = std::dynamic_pointer_cast<VNKHub>(child)) hub->syntheticHubKey();
        if (auto item = std::dynamic_pointer_cast<VNKMetadata>(child)) {
            if (auto source = item->source()) source->URI();
            if (auto geolocation = item->geolocation()) geolocation->places();
            item->titleForSyncItem();
            item->thumbAspectRatio();
        }
        if (auto provider = std::dynamic_pointer_cast<VNKMediaProviderModel>(child)) {
            provider->providesProtocol(1);
            if (provider->contentFeature()) provider->contentFeature()->sections();
        }
        if (auto descriptor = std::dynamic_pointer_cast<VNKContentProviderDescriptor>(child)) {
            for (auto& exchange : descriptor->exchanges()) exchange->input();
        }
        if (auto bandwidths = std::dynamic_pointer_cast<VNKBandwidthContainerModel>(child)) bandwidths->bandwidths();
    }
}

}  // namespace

TEST(NewElementKinds, ContainerRoutesEachElementToItsModel) {
    auto container = containerFromText(fixtureText("new_element_kinds.xml"));
    ASSERT_TRUE(container);
    const char* expected[] = {"VNKHub",
                              "VNKProvider",
                              "VNKUser",
                              "VNKBandwidthContainerModel",
                              "VNKTranscodeSession",
                              "VNKContentProviderDescriptor",
                              "VNKMediaProviderModel",
                              "VNKSubscriptionTemplateModel",
                              "VNKSection",
                              "VNKMetadata"};
    auto children = container->allChildren();
    ASSERT_EQ(children.size(), std::size(expected));
    for (size_t i = 0; i < children.size(); ++i) EXPECT_STREQ(children[i]->className(), expected[i]) << i;

    // Read, written and read again, every kind writes the same text (the token excepted).
    auto again = containerFromText(container->XMLString());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->XMLString(), container->XMLString());
    EXPECT_EQ(container->XMLString().find("t0k3n"), std::string::npos);
}

TEST(NewElementKinds, MutatedAnswersNeverBreakTheReaders) {
    const std::string original = fixtureText("new_element_kinds.xml");
    const char* junk[] = {"", "-1", "18446744073709551616", "1e999", "server://", "provider://", "x,,y", "\xE2\x82", "/", "nan"};
    size_t parsed = 0;
    // Every attribute value in turn replaced by each junk text: bounded by the fixture's size.
    for (size_t quote = original.find("=\""); quote != std::string::npos; quote = original.find("=\"", quote + 2)) {
        size_t start = quote + 2;
        size_t end = original.find('"', start);
        ASSERT_NE(end, std::string::npos);
        for (const char* text : junk) {
            std::string mutated = original.substr(0, start) + text + original.substr(end);
            if (auto container = containerFromText(mutated)) {
                readEverything(*container);
                ++parsed;
            }
        }
    }
    // Truncated answers: every prefix at a tag boundary.
    for (size_t cut = original.find('<', 1); cut != std::string::npos; cut = original.find('<', cut + 1)) {
        if (auto container = containerFromText(original.substr(0, cut))) readEverything(*container);
    }
    EXPECT_GT(parsed, 100u);
}
