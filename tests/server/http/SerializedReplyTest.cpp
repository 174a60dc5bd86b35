#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>

#include "server/http/HttpReply.h"
#include "server/http/HttpRequest.h"
#include "server/http/VornRequestHandler.h"
#include "server/runtime/Log.h"
#include "server/serialization/SerializationFormatter.h"
#include "tests/support/ServerTestSupport.h"

using namespace vorn::server;

namespace {

class Element : public Serializable {
public:
    explicit Element(std::string name, std::string title = "") : name_(std::move(name)), title_(std::move(title)) {}
    std::string elementName() const override { return name_; }
    void serializeContent(const std::shared_ptr<SerializationFormatter>& f) override {
        if (!title_.empty()) writeFieldAttribute(f, "title", f->formatString(title_));
    }

private:
    std::string name_;
    std::string title_;
};

std::shared_ptr<MediaContainer> exampleContainer() {
    auto container = std::make_shared<MediaContainer>();
    container->setAttribute("identifier", "com.vornapp.plugins.library");
    auto directory = std::make_shared<Element>("Directory");
    directory->setAttribute("key", "sections");
    container->addChild(directory);
    return container;
}

}  // namespace

TEST(Serialization, ChooseFormatNeedsExactFirstAcceptHeader) {
    struct Case {
        HttpRequest::HeaderList headers;
        int format;
    };
    const Case cases[] = {
        {{{"Accept", "application/json"}}, kFormatJson},
        {{{"Accept", "application/json; charset=utf-8"}}, kFormatXml},
        {{{"accept", "application/json"}}, kFormatJson},  // field names in any case
        {{{"Accept", "text/xml"}, {"Accept", "application/json"}}, kFormatXml},
        {{}, kFormatXml},
    };
    for (const Case& c : cases) {
        HttpRequest request;
        request.headers = c.headers;
        EXPECT_EQ(chooseFormat(request), c.format);
    }
}

TEST(MediaContainerPaging, PagesTotalsAndHeaders) {
    struct Case {
        int children, start, size, presetTotal;
        int writtenSize, total;
        int firstIndex;
    };
    const Case cases[] = {
        {25, 10, 10, -1, 10, 25, 10}, {25, 20, 10, -1, 5, 25, 20},    {25, 30, 10, -1, 0, 25, -1},
        {25, 0, 0, -1, 0, 25, -1},    {10, 100, 10, 500, 10, 500, 0},
    };
    for (const Case& c : cases) {
        auto container = std::make_shared<MediaContainer>();
        for (int i = 0; i < c.children; ++i) {
            auto child = std::make_shared<Element>("Video");
            child->setAttribute("i", std::to_string(i));
            container->addChild(child);
        }
        if (c.presetTotal >= 0) container->totalSize = c.presetTotal;
        HttpRequest request;
        request.headerMap = {{"X-Vorn-Container-Start", std::to_string(c.start)}, {"X-Vorn-Container-Size", std::to_string(c.size)}};
        applyContainerPaging(request, *container, -1);
        auto reply = createSerializedReply(container, request);
        std::string expectHead = "<MediaContainer size=\"" + std::to_string(c.writtenSize) + "\" totalSize=\"" + std::to_string(c.total) +
                                 "\" offset=\"" + std::to_string(c.start) + "\">\n";
        EXPECT_NE(reply->body.find(expectHead), std::string::npos) << reply->body;
        if (c.firstIndex >= 0) {
            EXPECT_NE(reply->body.find(">\n<Video i=\"" + std::to_string(c.firstIndex) + "\" />\n"), std::string::npos);
        }
        EXPECT_EQ(reply->getHeader("X-Vorn-Container-Start"), std::to_string(c.start));
        EXPECT_EQ(reply->getHeader("X-Vorn-Container-Total-Size"), std::to_string(c.total));
        EXPECT_FALSE(reply->hasHeader("X-Vorn-Container-Size"));
    }
}

TEST(MediaContainerPaging, NoPagingNegativeAndBadValues) {
    auto container = exampleContainer();
    HttpRequest request;
    request.headerMap = {{"X-Vorn-Container-Start", "-1"}, {"X-Vorn-Container-Size", "10"}};
    applyContainerPaging(request, *container, -1);
    auto reply = createSerializedReply(container, request);
    EXPECT_EQ(reply->body.find("totalSize"), std::string::npos);
    EXPECT_EQ(reply->body.find("offset"), std::string::npos);
    EXPECT_FALSE(reply->hasHeader("X-Vorn-Container-Start"));

    HttpRequest bad;
    bad.headerMap = {{"X-Vorn-Container-Start", "abc"}, {"X-Vorn-Container-Size", "10"}};
    EXPECT_THROW(applyContainerPaging(bad, *container, -1), std::invalid_argument);

    HttpRequest json;
    json.headers = {{"Accept", "application/json"}};
    json.headerMap = {{"X-Vorn-Container-Start", "0"}, {"X-Vorn-Container-Size", "1"}};
    auto paged = exampleContainer();
    applyContainerPaging(json, *paged, -1);
    auto jsonReply = createSerializedReply(paged, json);
    EXPECT_EQ(jsonReply->body.rfind("{\"_elementType\":\"MediaContainer\",\"totalSize\":1,\"identifier\"", 0), 0u) << jsonReply->body;
    ASSERT_GE(jsonReply->headers.size(), 4u);
    EXPECT_EQ(jsonReply->headers[0], (std::pair<std::string, std::string>{"Content-Type", "application/json"}));
    EXPECT_EQ(jsonReply->headers[1].first, "Content-Length");
    EXPECT_EQ(jsonReply->headers[2].first, "X-Vorn-Container-Start");
}

TEST(MediaContainerPaging, ARangePastTheIntegerLimitIsLoggedAndServedAsAsked) {
    vorn::test::CapturedLog log;
    auto container = exampleContainer();
    HttpRequest request;
    request.headerMap = {{"X-Vorn-Container-Start", "2147483647"}, {"X-Vorn-Container-Size", "2147483647"}};
    applyContainerPaging(request, *container, -1);
    EXPECT_TRUE(log.contains("Setting container serialization range to [2147483647, 4294967293] (total=-1)"))
        << log.linesAtLevel(LOG_LEVEL_DEBUG);
    auto reply = createSerializedReply(container, request);
    EXPECT_NE(reply->body.find("<MediaContainer size=\"0\" totalSize=\"1\""), std::string::npos) << reply->body;
}
