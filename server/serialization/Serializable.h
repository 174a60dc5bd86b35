#pragma once
// Every object the embedded server writes into an answer. Attributes are kept in byte order
// and written before the attributes an object's own fields supply.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct sqlite3_stmt;

namespace vorn::server {

class SerializationFormatter;

class Serializable {
public:
    Serializable() = default;
    Serializable(const Serializable&) = default;
    Serializable& operator=(const Serializable&) = default;
    virtual ~Serializable() = default;

    virtual std::string elementName() const = 0;
    virtual void serialize(const std::shared_ptr<SerializationFormatter>& formatter);
    virtual void serializeContent(const std::shared_ptr<SerializationFormatter>& formatter) {}
    virtual void setAttribute(const std::string& name, const std::string& value) { attributes[name] = value; }
    // Headers the reply that carries the object adds after its own.
    virtual void addHeaders(std::vector<std::pair<std::string, std::string>>& headers) {}

    bool hasAttribute(const std::string& name) const { return attributes.count(name) > 0; }

    std::map<std::string, std::string> attributes;

protected:
    // Writes a field attribute unless a stored attribute of that name already wins.
    void writeFieldAttribute(const std::shared_ptr<SerializationFormatter>& formatter, const std::string& name,
                             const std::string& formattedValue);
};

class MediaObject : public Serializable {
public:
    MediaObject() = default;
    explicit MediaObject(std::string text) : text(std::move(text)) {}

    std::string elementName() const override { return "MediaObject"; }
    // A bare object from column 0 of the statement's row, for the row-built listings still to come; nothing calls it yet.
    virtual std::shared_ptr<MediaObject> createFromRow(sqlite3_stmt* statement);
    virtual std::string getSortKey() const { return sortKey; }

    std::string key;
    std::string sortKey;
    std::string text;
    std::string extraText;
    int64_t extraNumber = 0;
};

bool sortKeyLess(const std::shared_ptr<MediaObject>& a, const std::shared_ptr<MediaObject>& b);

// The element's text without a document header, for notification messages.
std::string serializeToString(const std::shared_ptr<Serializable>& object, int format);

}  // namespace vorn::server
