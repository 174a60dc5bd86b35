#pragma once
// The container most answers are built in: its children, and the page of them a client asked
// for with the totals that tell it how many there are.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "server/serialization/Serializable.h"

namespace vorn::server {

class MediaContainer : public Serializable {
public:
    std::string elementName() const override { return "MediaContainer"; }
    void serialize(const std::shared_ptr<SerializationFormatter>& formatter) override;
    void addHeaders(std::vector<std::pair<std::string, std::string>>& headers) override;

    void addChild(std::shared_ptr<Serializable> child) { children.push_back(std::move(child)); }
    void setSerializationRange(int start, int size, int total);

    std::vector<std::shared_ptr<Serializable>> children;
    int start = -1;
    int size = -1;
    int totalSize = -1;

private:
    void writeBody(const std::shared_ptr<SerializationFormatter>& formatter, const std::vector<std::shared_ptr<Serializable>>& list,
                   int total);
};

}  // namespace vorn::server
