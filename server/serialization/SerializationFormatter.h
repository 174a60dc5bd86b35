#pragma once
// Writes elements as XML or JSON text. Elements call these operations and never write text
// themselves, so one element tree serves both forms.
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace vorn::server {

class SerializationRequest;

class SerializationFormatter {
public:
    SerializationFormatter(std::ostream& out, const SerializationRequest& request) : out_(out), request_(request) {}

    virtual std::string contentType() const = 0;
    virtual std::string header() const = 0;
    virtual void writeAttribute(const std::string& name, const std::string& formattedValue) = 0;
    virtual void openElement(const std::string& name) = 0;
    virtual void beginChildren() = 0;
    virtual void closeEmptyElement() = 0;
    virtual void closeElement(const std::string& name) = 0;
    virtual void openContainer(const std::string& name, size_t size) = 0;
    virtual void beginContainerChildren() = 0;
    // Reserved for a formatter operation still to come; nothing calls it yet.
    virtual void reservedFormatterSlot() {}
    virtual void closeContainer(const std::string& name) = 0;
    virtual std::string formatBool(bool value) const = 0;
    virtual std::string formatInt(int32_t value) const;
    virtual std::string formatNumber(double value) const;
    virtual std::string formatString(const std::string& text) const = 0;
    virtual std::string formatLong(int64_t value) const;
    virtual std::string formatLongLong(int64_t value) const;
    virtual ~SerializationFormatter() = default;

    std::ostream& stream() { return out_; }
    const SerializationRequest& request() const { return request_; }
    // Set while the items of a list inside another item are written, so that those items skip
    // the lookups they would make on their own.
    bool nestedList() const { return nestedList_; }
    void setNestedList(bool nested) { nestedList_ = nested; }

protected:
    // An element may carry a name once; the names written on the element being opened, the
    // format's own among them.
    void beginAttributes(std::initializer_list<const char*> ownNames);
    bool firstOnElement(const std::string& name);

    std::ostream& out_;
    const SerializationRequest& request_;
    bool nestedList_ = false;

private:
    // Every attribute passes here, so the slots are kept from element to element and searched by
    // a cheap signature before the texts are compared.
    std::vector<std::string> written_;
    std::vector<uint32_t> writtenSignatures_;
    size_t writtenCount_ = 0;
};

class SerializationFormatterXml : public SerializationFormatter {
public:
    using SerializationFormatter::SerializationFormatter;
    std::string contentType() const override;
    std::string header() const override;
    void writeAttribute(const std::string& name, const std::string& formattedValue) override;
    void openElement(const std::string& name) override;
    void beginChildren() override;
    void closeEmptyElement() override;
    void closeElement(const std::string& name) override;
    void openContainer(const std::string& name, size_t size) override;
    void beginContainerChildren() override;
    void closeContainer(const std::string& name) override;
    std::string formatBool(bool value) const override;
    std::string formatString(const std::string& text) const override;
};

class SerializationFormatterJson : public SerializationFormatter {
public:
    SerializationFormatterJson(std::ostream& out, const SerializationRequest& request);
    std::string contentType() const override;
    std::string header() const override;
    void writeAttribute(const std::string& name, const std::string& formattedValue) override;
    void openElement(const std::string& name) override;
    void beginChildren() override;
    void closeEmptyElement() override;
    void closeElement(const std::string& name) override;
    void openContainer(const std::string& name, size_t size) override;
    void beginContainerChildren() override;
    void closeContainer(const std::string& name) override;
    std::string formatBool(bool value) const override;
    std::string formatNumber(double value) const override;
    std::string formatString(const std::string& text) const override;

private:
    void separateSibling();
    std::vector<bool> levelEmpty_;
};

enum SerializationFormat : int { kFormatXml = 0, kFormatJson = 1 };

// Null (and an ERROR line) for a code other than 0 or 1.
std::shared_ptr<SerializationFormatter> createFormatter(std::ostream& out, int format, const SerializationRequest& request);

}  // namespace vorn::server
