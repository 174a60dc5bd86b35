#pragma once
// An item read from another server's (or this server's) container document, written back out
// as one element of an answer with its media, parts, streams and other children. Subclasses
// drop, replace and add attributes through the hooks; the base writes the item as it was read,
// less the attributes that only say how an indirect media is fetched.
#include <map>
#include <memory>
#include <set>
#include <string>

#include "server/remote/RemoteObjects.h"
#include "server/serialization/Serializable.h"

namespace vorn::server {

// The attributes whose source values stop being true once that level is transcoded.
struct DecisionAttributeNames {
    std::set<std::string> itemNames;
    std::set<std::string> mediaNames;
    std::set<std::string> partNames;

    static const DecisionAttributeNames& instance();
};

class VornItemMediaObject : public MediaObject {
public:
    using FormatterPtr = std::shared_ptr<SerializationFormatter>;
    using Section = std::map<std::string, std::string>;

    explicit VornItemMediaObject(VornItemPtr item);

    std::string elementName() const override;
    void serialize(const FormatterPtr& formatter) override;

    const VornItemPtr& item() const { return item_; }
    // "section:name" to value; see the decision writer.
    const std::map<std::string, std::string>& decisionAttributes() const { return decisionAttributes_; }

protected:
    virtual void writeMedia(const FormatterPtr& formatter);
    virtual void writeItemAttributes(const FormatterPtr& formatter, const VornItem& item);
    virtual bool includeDetails() const { return true; }
    virtual bool isItemDecided(const VornItem&) const { return false; }
    virtual bool isMediaDecided(const VornMediaPtr&) const { return false; }
    virtual bool isPartDecided(const VornMediaPtr&, const VornPartPtr&) const { return false; }
    virtual VornStreamPtr findStreamById(const VornPartPtr& part, const Section& stream) const;
    virtual bool rewritesUrls() const { return false; }
    virtual std::string rewriteUrl(const std::string&, const std::string& value) const { return value; }
    virtual bool includeItemAttribute(const VornItem&, const std::string&, const std::string&) const { return true; }
    virtual void beginItemAttributes(const FormatterPtr&, const VornItem&) {}
    virtual void endItemAttributes(const FormatterPtr&, const VornItem&) {}
    virtual bool includeMediaAttribute(const VornMediaPtr&, const std::string&, const std::string&) const { return true; }
    virtual void beginMediaAttributes(const FormatterPtr&, const VornMediaPtr&) {}
    virtual void endMediaAttributes(const FormatterPtr&, const VornMediaPtr&) {}
    virtual bool includePartAttribute(const VornMediaPtr&, const VornPartPtr&, const std::string&, const std::string&) const {
        return true;
    }
    virtual void beginPartAttributes(const FormatterPtr&, const VornMediaPtr&, const VornPartPtr&, int) {}
    virtual void endPartAttributes(const FormatterPtr&, const VornMediaPtr&, const VornPartPtr&, int) {}
    virtual void endStreamAttributes(const FormatterPtr&, const VornMediaPtr&, const VornPartPtr&, const VornStreamPtr&) {}

    // Skipped when an own attribute of that name is set, which then wins on every element.
    void writeUnlessOverridden(const FormatterPtr& formatter, const std::string& name, const std::string& value);
    void writeOwnAttributes(const FormatterPtr& formatter);
    void setDecisionAttribute(const std::string& section, const std::string& name, const std::string& value);
    Section decisionSection(const std::string& section) const;

    static std::string partSectionName(int part);
    static std::string partIndexSectionName(int part);
    static std::string streamSectionName(int part, int stream);

    std::map<std::string, std::string> decisionAttributes_;

private:
    void writeMediaAttributes(const FormatterPtr& formatter, const VornMediaPtr& media);
    void writePartAttributes(const FormatterPtr& formatter, const VornMediaPtr& media, const VornPartPtr& part, int index);
    int streamCount(const VornMediaPtr& media, const VornPartPtr& part, int index) const;
    void writeDecidedStreams(const FormatterPtr& formatter, const VornMediaPtr& media, const VornPartPtr& part, int index, int count);
    void writeChild(const FormatterPtr& formatter, const std::string& name, const VornObject& child);

    VornItemPtr item_;
    const DecisionAttributeNames& names_;
};

}  // namespace vorn::server
