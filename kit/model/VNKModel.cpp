/*
 * Turns XML elements into model objects and back, driven by a property table that is built once
 * per class from its declared properties. Reading looks up attributes in that table, converts
 * them, sets the values in table order, then builds the child models recursively; writing walks
 * the same table the other way. Copying, key-value access and updates use the table too, and an
 * archive is simply the XML text. The table arises in two stages, keys and types first, because
 * choosing a transformer asks for types. Children are owned strongly and point back through weak
 * parent links guarded by shared locks.
 */
#include "kit/model/VNKModel.h"

#include "kit/Foundation/VNKUtils.h"
#include "kit/model/VNKValueTransformers.h"
#include "platform/log/LogFacility.h"
#include "platform/runtime/Assert.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>

using platform::foundation::Dictionary;
using platform::foundation::Value;
using platform::foundation::ValueTransformer;
using platform::foundation::ValueTransformerPtr;
using XMLElementHandle = platform::foundation::XMLElement;
using XMLDocumentHandle = platform::foundation::XMLDocument;

namespace vnk_model_detail {

// Attribute values arrive as text while defaults and code may pass numbers, so this and the next
// three converters accept both.
double numberFromValue(const Value& value) {
    if (auto s = value.string()) return vnk_text::doubleValue(*s);
    return value.doubleValue();
}

int64_t integerFromValue(const Value& value) {
    if (auto s = value.string()) return vnk_text::longLongValue(*s);
    // The cast cuts towards zero: 2.9 becomes 2 and -2.9 becomes -2.
    if (value.type() == Value::Type::Double) return int64_t(value.doubleValue());
    return value.intValue();
}

// Text and doubles take the way through a signed integer, so "-1" and -1.0 both become
// 18446744073709551615. Casting a negative double straight to an unsigned type would be undefined.
uint64_t unsignedFromValue(const Value& value) {
    if (auto s = value.string()) return uint64_t(vnk_text::longLongValue(*s));
    if (value.type() == Value::Type::Double) return uint64_t(int64_t(value.doubleValue()));
    return value.uintValue();
}

// " +007" is true: the blank, the sign and the zeros are skipped and the 7 decides. "-0" runs out
// of characters and is false, and so are "no" and "0.5", whose deciding characters are "n" and
// ".".
bool boolFromValue(const Value& value) {
    if (auto s = value.string()) {
        // The platform's text truth: "Y", "y", "T", "t" or a non-zero digit after blanks, a sign and zeros.
        size_t i = 0;
        while (i < s->size() && std::isspace(static_cast<unsigned char>((*s)[i]))) ++i;
        if (i < s->size() && ((*s)[i] == '+' || (*s)[i] == '-')) ++i;
        while (i < s->size() && (*s)[i] == '0') ++i;
        if (i >= s->size()) return false;
        char c = (*s)[i];
        return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
    }
    return value.boolValue();
}

}  // namespace vnk_model_detail

namespace {

std::string textOf(const Value& value) {
    if (auto s = value.string()) return *s;
    if (value.isNumber()) return vnk_text::numberText(value);
    // Anything that is neither text nor a number has no attribute form here and becomes an empty
    // text.
    return {};
}

ValueTransformerPtr defaultTransformerForType(VNKModelPropertyType type) {
    const std::string* name = nullptr;
    switch (type) {
        case VNKModelPropertyType::Integer: name = &VNKStringToIntegerTransformer; break;
        case VNKModelPropertyType::LongLong: name = &VNKStringToLongLongTransformer; break;
        case VNKModelPropertyType::Float: name = &VNKStringToFloatTransformer; break;
        case VNKModelPropertyType::Double: name = &VNKStringToDoubleTransformer; break;
        case VNKModelPropertyType::Boolean: name = &VNKStringToBooleanTransformer; break;
        case VNKModelPropertyType::Version: name = &VNKStringToVersionTransformer; break;
        case VNKModelPropertyType::Date: name = &VNKTimestampStringToDateTransformer; break;
        case VNKModelPropertyType::Array: name = &VNKStringListToArrayTransformer; break;
        case VNKModelPropertyType::Source: name = &VNKStringToSourceTransformerName; break;
        // A null transformer is a valid answer: initWithXMLElement then hands the attribute text
        // to the property's setText as it stands.
        default: return nullptr;
    }
    return ValueTransformer::valueTransformerForName(*name);
}

// The key and type part of a class's table, which the transformer choice itself needs.
struct TypeTable {
    // Stands in the order in which the walk first meets the keys: the class's own properties, then
    // those of its superclasses. Values are later set in this order, and since entries are just
    // appended, an index stays valid.
    std::vector<VNKModelPropertyTable::Entry> entries;
    VNKTextMap<size_t> indexByKey;
};

}  // namespace

// MARK: VNKModelClass

VNKModelClass::VNKModelClass(const char* name, const VNKModelClass* superclass, Factory factory, Declare declare)
    : name_(name), superclass_(superclass), factory_(factory) {
    // The base class passes no declare function and so has no properties of its own.
    if (declare) declare(declared_);
    registerArchiving();
}

void VNKModelClass::registerArchiving() const {
    // The registered block keeps this pointer, so a class object has to live as long as archives
    // may be read. The function-local static in staticModelClass meets that.
    platform::foundation::KeyedUnarchiver::registerClass(
        name_, [this](platform::foundation::KeyedUnarchiver& coder) -> std::shared_ptr<platform::runtime::Object> {
            return VNKModel::modelWithClassAndCoder(*this, coder);
        });
}

// A class counts as a subclass of itself. Classes are compared by address, so there must be one
// object per class.
bool VNKModelClass::isSubclassOfClass(const VNKModelClass& other) const {
    for (const VNKModelClass* c = this; c; c = c->superclass_) {
        if (c == &other) return true;
    }
    return false;
}

namespace {

// Built without the transformers, so that a class's transformer hook may ask for type codes.
const TypeTable& typeTableOf(const VNKModelClass& cls, const VNKModel& instance) {
    struct Cache {
        std::mutex mutex;
        std::unordered_map<const VNKModelClass*, std::unique_ptr<TypeTable>> tables;
    };
    static Cache* cache = new Cache;  // never destroyed: models may outlive static teardown order
    {
        std::lock_guard lock(cache->mutex);
        auto it = cache->tables.find(&cls);
        // The reference outlives the lock: tables are held through unique_ptr, so a rehash does
        // not move them, and nothing here removes one.
        if (it != cache->tables.end()) return *it->second;
    }
    // Built with the lock released, because propertyIsSerializable is asked of the instance and an
    // override that came back here for a type would otherwise block on the mutex.
    auto table = std::make_unique<TypeTable>();
    // Walk from the class up, stopping before the base; a key met again further up takes the
    // superclass's declaration.
    for (const VNKModelClass* c = &cls; c && c->superclass(); c = c->superclass()) {
        for (const auto& property : c->declaredProperties()) {
            // An excluded key gets no entry, so key-value access to it falls through to Object.
            // The test stands before the assertion, so an excluded property may have a type that
            // is not recognised.
            if (!instance.propertyIsSerializable(property.key)) continue;
            if (!property.unrecognisedReason.empty()) VNK_ASSERT(false, property.unrecognisedReason);
            auto it = table->indexByKey.find(property.key);
            if (it != table->indexByKey.end()) {
                // Just the type and the property are replaced; the entry keeps its place. If a
                // class declares "title" at index 0 and its superclass declares it again, index 0
                // stays and now uses the superclass's accessors.
                auto& entry = table->entries[it->second];
                entry.type = property.type;
                entry.property = &property;
                continue;
            }
            VNKModelPropertyTable::Entry entry;
            entry.key = property.key;
            entry.type = property.type;
            // Points into the class's declared list, which the constructor fills; changing that
            // list later would leave this pointer dangling.
            entry.property = &property;
            table->indexByKey.emplace(property.key, table->entries.size());
            table->entries.push_back(std::move(entry));
        }
    }
    std::lock_guard lock(cache->mutex);
    // Two threads may build the same table at once; both are equal and the first one stays.
    auto [it, inserted] = cache->tables.emplace(&cls, std::move(table));
    return *it->second;
}

}  // namespace

// The hooks asked below are instance methods, but the first instance's answers serve the whole
// class. They must therefore depend on the class alone, not on the state of one object.
const VNKModelPropertyTable& VNKModelClass::propertyTable(const VNKModel& instance) const {
    VNK_ASSERT(&instance.modelClass() == this, "property table built from an instance of another class");
    // Other threads wait here until the table stands. A hook called inside must not ask for this
    // class's property table again, as re-entering the same once flag would deadlock;
    // propertyTypeForKey uses the separate type table for this reason.
    std::call_once(tableOnce_, [&] {
        // The transformers are looked up by name further down, so they have to be registered
        // first.
        VNKValueTransformers::registerAll();
        const TypeTable& types = typeTableOf(*this, instance);
        auto table = std::make_unique<VNKModelPropertyTable>();
        table->entries = types.entries;
        for (auto& [key, index] : types.indexByKey) table->indexByKey.emplace(key, index);
        auto attributeNames = instance.propertyKeysForAttributeNames();
        for (auto& [attribute, key] : attributeNames) table->keyByAttributeName[attribute] = key;
        for (auto& entry : table->entries) {
            entry.transformer = instance.valueTransformerForKey(entry.key);
            entry.ignored = instance.shouldIgnoreAttribute(entry.key);
            entry.attributeName = entry.key;
            // Several attributes may map to one key. Reading accepts each of them, but writing
            // needs a single name and takes the first one met.
            for (auto& [attribute, key] : attributeNames) {
                if (key == entry.key) {
                    entry.attributeName = attribute;
                    break;
                }
            }
        }
        // A renamed attribute reads into its key; a key read under its own name only when no
        // renaming claims that name.
        for (size_t index = 0; index < table->entries.size(); ++index) {
            const std::string& key = table->entries[index].key;
            // If the attribute "type" is renamed to the key "kind", "type" fills kind, and "kind"
            // under its own name does so too. A property that is itself called "type" then gets
            // nothing from that attribute.
            if (!table->keyByAttributeName.count(key)) table->readByAttributeName[key] = {index, key, true};
        }
        for (auto& [attribute, key] : table->keyByAttributeName) {
            VNKModelPropertyTable::AttributeRead read;
            read.key = key;
            if (auto it = table->indexByKey.find(key); it != table->indexByKey.end()) {
                read.index = it->second;
            } else {
                // The attribute is renamed to a key that is no property. What is remembered is
                // whether it may be kept as extra data or has to be dropped while reading.
                read.serializable = instance.propertyIsSerializable(key);
            }
            table->readByAttributeName[attribute] = std::move(read);
        }
        table_ = std::move(table);
    });
    return *table_;
}

// MARK: VNKModel: class level

const VNKModelClass& VNKModel::staticModelClass() {
    // The null superclass marks the root. The walks over declared properties stop at it, so a
    // plain VNKModel has an empty table and keeps its attributes as extra data.
    static const VNKModelClass cls(
        "VNKModel", nullptr, []() -> VNKModelPtr { return vn::make<VNKModel>(); }, nullptr);
    return cls;
}

VNK_MODEL_REGISTER(VNKModel);

void VNKModel::init() { elementName_ = defaultElementName(); }

// The element name is written as the tag itself, and parent and delegate are links to other
// objects, so none of the three belongs among the attributes.
bool VNKModel::propertyIsSerializable(const std::string& key) const { return key != "elementName" && key != "parent" && key != "delegate"; }

std::optional<ValueTransformerPtr> VNKModel::valueTransformerHookForKey(const std::string& key) const {
    if (key == "duration") return durationValueTransformer();
    return std::nullopt;
}

ValueTransformerPtr VNKModel::durationValueTransformer() {
    VNKValueTransformers::registerAll();
    return ValueTransformer::valueTransformerForName(VNKMillisecondStringToTimeIntervalTransformer);
}

ValueTransformerPtr VNKModel::valueTransformerForKey(const std::string& key) const {
    // Two kinds of nothing are told apart: nullopt leaves the choice to the type, while a hook
    // that returns a null transformer asks for the text to be taken as it stands.
    if (auto hooked = valueTransformerHookForKey(key)) return *hooked;
    VNKValueTransformers::registerAll();
    // Reaches the type through the type table, because this method runs while the property table
    // is still being built.
    return defaultTransformerForType(propertyTypeForKey(key));
}

std::optional<const VNKModelClass*> VNKModel::classHookForElementName(const std::string&) const { return std::nullopt; }

const VNKModelClass* VNKModel::classForChildElement(const XMLElementHandle& element) const {
    std::string name = element.name();
    // A hook may answer with a null class, and the child element is then skipped. With nullopt the
    // gap is logged and a plain VNKModel holds the element, so its content survives being written
    // out again.
    if (auto hooked = classHookForElementName(name)) return *hooked;
    VN_LOG_ERROR("No class found for element " + name);
    return &VNKModel::staticModelClass();
}

std::unordered_map<std::string, VNKModelPropertyType> VNKModel::propertyTypes() const {
    std::unordered_map<std::string, VNKModelPropertyType> out;
    for (auto& entry : typeTableOf(modelClass(), *this).entries) out.emplace(entry.key, entry.type);
    return out;
}

VNKModelPropertyType VNKModel::propertyTypeForKey(const std::string& key) const {
    const TypeTable& types = typeTableOf(modelClass(), *this);
    auto it = types.indexByKey.find(key);
    // Unknown stands for keys that are no property and for excluded ones alike.
    return it == types.indexByKey.end() ? VNKModelPropertyType::Unknown : types.entries[it->second].type;
}

// Walks the raw declarations, unlike the tables: excluded properties are included, and a key
// declared by both a class and its superclass is reported twice.
void VNKModel::enumeratePropertiesUsingBlock(const std::function<void(const VNKModelProperty&, bool& stop)>& block) const {
    if (!block) return;
    bool stop = false;
    for (const VNKModelClass* c = &modelClass(); c && c->superclass(); c = c->superclass()) {
        for (const auto& property : c->declaredProperties()) {
            block(property, stop);
            if (stop) return;
        }
    }
}

// MARK: Building

VNKModelPtr VNKModel::modelWithClassAndXMLElement(const VNKModelClass& cls, const XMLElementHandle& element) {
    if (!element) return nullptr;
    auto model = cls.make();
    // The object is made first and filled second, since linking children needs shared_from_this(),
    // which works just on an object that already has a shared owner.
    if (!model || !model->initWithXMLElement(element)) return nullptr;
    return model;
}

VNKModelPtr VNKModel::modelWithClassAndXMLString(const VNKModelClass& cls, std::string_view text) {
    platform::ErrorPtr error;
    auto element = XMLElementHandle::elementWithXMLString(text, &error);
    if (!element) {
        // This instance is made for the log text alone, to name the element the class expects.
        auto prototype = cls.make();
        std::string name = prototype ? prototype->defaultElementName() : std::string(cls.name());
        VN_LOG_ERROR("Error creating XML element " + name + ": " + (error ? error->localizedDescription() : std::string("(null)")));
        return nullptr;
    }
    return modelWithClassAndXMLElement(cls, element);
}

VNKModelPtr VNKModel::modelWithClassAndModel(const VNKModelClass& cls, const VNKModel& model) {
    auto made = cls.make();
    if (made) made->initWithModel(model);
    return made;
}

namespace {

// A value waiting to be set: converted already, or attribute text that its property takes as it
// stands, kept in the pending list's own text buffer (the reader's view lasts only for its call).
struct PendingValue {
    // Position in the property table's entries; it serves both as the sort key and to spot two
    // values for one property.
    size_t index;
    Value value;
    // A position instead of a view, because the shared buffer may move when later attributes are
    // appended.
    size_t textAt = 0;
    size_t textLength = 0;
    bool isText = false;
};

struct PendingValues {
    std::vector<PendingValue> values;
    std::string texts;
    std::string_view text(const PendingValue& pending) const { return std::string_view(texts).substr(pending.textAt, pending.textLength); }
};

// Pending lists kept for reuse by the thread: every model of a page needs one, and a setter may
// build models of its own while its list is in use.
class PendingValuesLease {
public:
    // Taking the list out of the spares makes nesting work: a child built while its parent's list
    // is in use gets another one. The lease lasts for the whole of initWithXMLElement, so a tree
    // three levels deep holds three lists at once.
    PendingValuesLease() {
        auto& spare = spares();
        if (spare.empty()) {
            pending_.values.reserve(32);
        } else {
            pending_ = std::move(spare.back());
            spare.pop_back();
        }
    }
    ~PendingValuesLease() {
        // Clearing drops the values but leaves the vector its capacity, which is the point of
        // keeping the list.
        pending_.values.clear();
        pending_.texts.clear();
        auto& spare = spares();
        // At most eight lists stay with a thread; those from deeper nesting are freed. The spares
        // are thread-local, so no lock is needed.
        if (spare.size() < 8) spare.push_back(std::move(pending_));
    }
    // A copied lease would hand in a list of its own on ending, without ever having taken one out.
    PendingValuesLease(const PendingValuesLease&) = delete;
    PendingValuesLease& operator=(const PendingValuesLease&) = delete;
    PendingValues& pending() { return pending_; }

private:
    static std::vector<PendingValues>& spares() {
        thread_local std::vector<PendingValues> lists;
        return lists;
    }
    PendingValues pending_;
};

}  // namespace

bool VNKModel::initWithXMLElement(const XMLElementHandle& element) {
    elementName_ = element.name();
    const VNKModelPropertyTable& table = propertyTable();

    // Only the properties that are given a value: an item declares far more properties than its
    // element carries, and a slot for each would cost every model of a page a large allocation.
    // A later value for an index replaces an earlier one.
    PendingValuesLease lease;
    PendingValues& pending = lease.pending();
    std::vector<PendingValue>& values = pending.values;
    Dictionary otherDefaults;  // defaults for keys that are not properties, applied by key-value coding
    // Defaults go in before the attributes. The sort below keeps equal indices in this order,
    // which is what lets an attribute replace the default of the same property.
    for (auto& [key, value] : defaultValues()) {
        if (auto it = table.indexByKey.find(key); it != table.indexByKey.end()) {
            values.push_back({it->second, value});
        } else {
            otherDefaults.setObjectForKey(value, key);
        }
    }

    struct Reading {
        VNKModel& model;
        const VNKModelPropertyTable& table;
        PendingValues& pending;
        Dictionary unmapped;
    } reading{*this, table, pending, {}};
    // One pointer in the visitor: it fits the function's own storage and allocates nothing.
    element.forEachAttribute([r = &reading](std::string_view name, std::string_view text) {
        std::string_view key = name;
        if (auto it = r->table.readByAttributeName.find(name); it != r->table.readByAttributeName.end()) {
            const auto& read = it->second;
            key = read.key;
            if (read.index != read.kNoProperty) {
                const auto& entry = r->table.entries[read.index];
                // An attribute of an ignored property falls through to the extra data.
                // writeXMLElement skips the property but writes the extra data, so the attribute
                // still appears in the output.
                if (!entry.ignored) {
                    // A nil result clears the default too: the property keeps its initial value.
                    if (entry.transformer) {
                        r->pending.values.push_back({read.index, entry.transformer->transformedValueFromText(text)});
                    } else {
                        // The buffer's size is read before the text is appended, so it is the
                        // position at which this text will start.
                        r->pending.values.push_back({read.index, Value(), r->pending.texts.size(), text.size(), true});
                        r->pending.texts.append(text);
                    }
                    return;
                }
            } else if (!read.serializable) {
                return;
            }
        } else if (!r->model.propertyIsSerializable(std::string(key))) {
            return;
        }
        // Stored under the mapped key, so a renamed attribute that belongs to no property is
        // written back under the key's name.
        r->unmapped.setObjectForKey(Value(std::string(text)), std::string(key));
    });

    // These come before the properties, so a value set on a property below has the last word over
    // anything a default touches.
    for (auto& [key, value] : otherDefaults) setValueForKey(value, key);
    // Set in declaration order, as setters that keep other state in step expect. A stable insertion
    // sort: std::stable_sort would allocate a buffer for every model of a page, and there is at most
    // one value per property and default, commonly close to declaration order already.
    for (size_t i = 1; i < values.size(); ++i) {
        // A default for index 3, a default for index 1 and an attribute for index 3 are reordered
        // to 1, 3, 3 with the attribute last. The loop after this skips the first 3 and sets the
        // attribute. Moving past equal indices would let the default win.
        if (values[i - 1].index <= values[i].index) continue;
        auto moving = std::move(values[i]);
        size_t at = i;
        for (; at > 0 && values[at - 1].index > moving.index; --at) values[at] = std::move(values[at - 1]);
        values[at] = std::move(moving);
    }
    for (size_t i = 0; i < values.size(); ++i) {
        if (i + 1 < values.size() && values[i + 1].index == values[i].index) continue;  // replaced later
        const VNKModelProperty& property = *table.entries[values[i].index].property;
        if (values[i].isText) {
            property.setText(*this, pending.text(values[i]));
        } else if (!values[i].value.isNil()) {
            // Nil is not passed to the setter, so the property keeps the value it was constructed
            // with.
            property.set(*this, values[i].value);
        }
    }
    extraData_ = std::move(reading.unmapped);

    std::vector<VNKModelPtr> collected;
    if (size_t nodes = element.childCount()) collected.reserve(nodes);
    for (auto node = element.firstChild(); node; node = node.nextSibling()) {
        // The list is collected locally and put in place at the end, so hooks called during the
        // loop do not yet see the new children.
        auto childElement = node.asElement();
        if (!childElement) continue;  // text, comments and other nodes are not models
        const VNKModelClass* cls = classForChildElement(childElement);
        if (!cls) continue;
        auto child = modelWithClassAndXMLElement(*cls, childElement);
        if (!child) continue;
        // The parent is set before the model decides whether to add the child, so a child that is
        // turned down for the list may already know its parent.
        if (shouldSetParentForChildObject(child)) updateParentReferencesForChildObject(child);
        if (shouldAddChildObject(child)) collected.push_back(std::move(child));
    }
    // A parsed element without children leaves an empty list, not an absent one.
    children_ = std::move(collected);
    return true;
}

// Copies between related classes in either direction: a subclass can be filled from its base or
// the base from a subclass. Unrelated classes fail the assertion.
void VNKModel::initWithModel(const VNKModel& model) {
    bool receiverIsKindOfModel = isKindOfClassNamed(model.className());
    bool modelIsKindOfReceiver = model.isKindOfClassNamed(className());
    VNK_PARAMETER_ASSERT_TEXT(receiverIsKindOfModel || modelIsKindOfReceiver,
                              "self.isKindOfClass(model.class) || model.isKindOfClass(self.class)");
    elementName_ = model.elementName_;
    // Walk the more general class's table: every key in it exists on both sides.
    const VNKModel& general = receiverIsKindOfModel ? model : *this;
    for (const auto& entry : general.propertyTable().entries) {
        Value value = model.propertyValueForKey(entry.key);
        // Nil values are passed over, so the receiver keeps what it has for them.
        if (!value.isNil()) setPropertyValueForKey(value, entry.key);
    }
    if (model.children_) {
        std::vector<VNKModelPtr> copies;
        copies.reserve(model.children_->size());
        // Children are copied in depth, and an empty slot stays empty so that positions do not
        // shift. setChildren then links the copies to this model instead of the source.
        for (auto& child : *model.children_) copies.push_back(child ? child->copy() : nullptr);
        setChildren(std::move(copies));
    } else {
        children_.reset();
    }
    extraData_ = model.extraData_;
}

// MARK: Instance hooks and children

void VNKModel::updateParentReferencesForChildObject(const VNKModelPtr& child) {
    if (!child) return;
    // Throws if this model has no shared owner, so it must not be reached from a constructor.
    child->setParent(std::static_pointer_cast<VNKModel>(shared_from_this()));
}

std::mutex& VNKModel::linkLockFor(const void* model) {
    static auto* locks = new std::array<std::mutex, 64>;  // never destroyed: models may outlive static teardown
    // Spreads the models over 64 locks by address. The shift drops low bits that alignment tends
    // to make equal: 0x1230 becomes 0x123, which is 291, and picks lock 35. Two models can share a
    // lock, so code holding one must not take another.
    return (*locks)[(reinterpret_cast<uintptr_t>(model) >> 4) % locks->size()];
}

VNKModelPtr VNKModel::parent() const {
    std::weak_ptr<VNKModel> parent;
    {
        std::lock_guard lock(linkLockFor(this));
        // Just the weak pointer is copied under the lock. It is made strong after the lock is
        // released, so no model can end, and run its destructor, while the lock is held.
        parent = parent_;
    }
    return parent.lock();
}

void VNKModel::setParent(const VNKModelPtr& parent) {
    std::weak_ptr<VNKModel> other = parent;
    std::lock_guard lock(linkLockFor(this));
    // After the swap the old link sits in a variable declared before the lock, so it is released
    // after the lock is.
    parent_.swap(other);
}

void VNKModel::updateParentReferencesForAllChildObjects() {
    if (!children_) return;
    for (auto& child : *children_) {
        if (child && shouldSetParentForChildObject(child)) updateParentReferencesForChildObject(child);
    }
}

void VNKModel::setChildren(std::optional<std::vector<VNKModelPtr>> children) {
    // The children replaced here keep their parent link; just the new ones are linked.
    children_ = std::move(children);
    updateParentReferencesForAllChildObjects();
}

// Overwrites the common part in place, then erases the surplus or inserts the rest. In [a, b, c,
// d] at location 1 with length 2, [x] gives [a, x, d] and [x, y, z] gives [a, x, y, z, d]. An
// absent list is treated as an empty one.
void VNKModel::replaceChildrenInRange(size_t location, size_t length, std::vector<VNKModelPtr> replacement) {
    if (!children_) children_.emplace();
    auto& children = *children_;
    // The location is clamped first; otherwise the subtraction on the next line could wrap around.
    // A range beyond the end thus turns into an append.
    location = std::min(location, children.size());
    length = std::min(length, children.size() - location);
    const size_t common = std::min(length, replacement.size());
    const auto first = children.begin() + int64_t(location);
    std::move(replacement.begin(), replacement.begin() + int64_t(common), first);
    if (length > common) {
        children.erase(first + int64_t(common), first + int64_t(length));
    } else if (replacement.size() > common) {
        children.insert(first + int64_t(common), std::make_move_iterator(replacement.begin() + int64_t(common)),
                        std::make_move_iterator(replacement.end()));
    }
    // The moved-from vector still has its full size, so this covers exactly the new children; the
    // others keep their links.
    for (size_t i = location; i < location + replacement.size(); ++i) {
        const auto& child = children[i];
        if (child && shouldSetParentForChildObject(child)) updateParentReferencesForChildObject(child);
    }
}

int64_t VNKModel::indexOfObject(const VNKModelPtr& child) const {
    if (!children_) return platform::NotFound;
    for (size_t i = 0; i < children_->size(); ++i) {
        // Compares by identity: an equal copy of a child is not found.
        if ((*children_)[i] == child) return int64_t(i);
    }
    return platform::NotFound;
}

VNKModelPtr VNKModel::objectAtIndexedSubscript(size_t index) const {
    if (!children_ || index >= children_->size()) {
        VNK_ASSERT(false, "index " + std::to_string(index) + " beyond bounds [0 .. " + std::to_string(numberOfChildren()) + ")");
        // Where the assertion does not stop the program, a bad index gives null.
        return nullptr;
    }
    return (*children_)[index];
}

std::vector<VNKModelPtr> VNKModel::childrenOfKindNamed(std::string_view name) const {
    std::vector<VNKModelPtr> out;
    if (!children_) return out;
    for (auto& child : *children_) {
        // Subclasses of the named class match as well; order is kept and empty slots are skipped.
        if (child && child->isKindOfClassNamed(name)) out.push_back(child);
    }
    return out;
}

namespace {
// begin() and end() are separate calls, and for a model without children both iterators must come
// from the same vector.
const std::vector<VNKModelPtr>& noChildren() {
    static const std::vector<VNKModelPtr> empty;
    return empty;
}
}  // namespace

std::vector<VNKModelPtr>::const_iterator VNKModel::begin() const { return children_ ? children_->begin() : noChildren().begin(); }
std::vector<VNKModelPtr>::const_iterator VNKModel::end() const { return children_ ? children_->end() : noChildren().end(); }

VNKModelPtr VNKModel::container() const {
    // Finds the nearest container above, not this model itself. Each parent() is a strong pointer,
    // so the ancestor in hand cannot end during the step; if one is already gone, the walk
    // finishes with null.
    for (auto p = parent(); p; p = p->parent()) {
        if (p->isKindOfClassNamed("VNKContainer")) return p;
    }
    return nullptr;
}

// MARK: Values

Value VNKModel::propertyValueForKey(std::string_view key) const {
    auto entry = propertyTable().find(key);
    return entry ? entry->property->get(*this) : Value();
}

bool VNKModel::setPropertyValueForKey(const Value& value, std::string_view key) {
    auto entry = propertyTable().find(key);
    if (!entry) return false;
    entry->property->set(*this, value);
    return true;
}

Value VNKModel::valueForKey(const std::string& key) const {
    // Handled apart because the name is excluded from the property table. An empty name reads as
    // nil.
    if (key == "elementName") return elementName_.empty() ? Value() : Value(elementName_);
    if (auto entry = propertyTable().find(key)) return entry->property->get(*this);
    return Object::valueForKey(key);
}

void VNKModel::setValueForKey(const Value& value, const std::string& key) {
    if (key == "elementName") {
        willChangeValueForKey(key);
        // A value that is not text clears the name, and writing then falls back to the default
        // element name.
        elementName_ = value.string() ? *value.string() : std::string();
        didChangeValueForKey(key);
        return;
    }
    if (auto entry = propertyTable().find(key)) {
        willChangeValueForKey(key);
        entry->property->set(*this, value);
        didChangeValueForKey(key);
        return;
    }
    Object::setValueForKey(value, key);
}

// Takes over the differing properties and returns their old values, or nullopt if nothing
// differed. A title going from "A" to "B" and a summary going from nil to "x" return {title: "A",
// summary: null}. Children and extra data are not touched.
std::optional<Dictionary> VNKModel::updateValuesWithContentsOfModel(const VNKModel& model) {
    VNK_PARAMETER_ASSERT_TEXT(model.isKindOfClassNamed(className()), "model.isKindOfClass(self.class)");
    Dictionary changes;
    for (const auto& entry : propertyTable().entries) {
        Value old = entry.property->get(*this);
        Value updated = model.propertyValueForKey(entry.key);
        if (old.isNil() && updated.isNil()) continue;
        if (old == updated) continue;
        // The null marker records that the key changed although it had no value before; a plain
        // nil would not say so.
        changes.setObjectForKey(old.isNil() ? Value::null() : old, entry.key);
        // Set through key-value coding, so observers hear of the change. A nil in the other model
        // is passed on too and is not skipped as in initWithModel.
        setValueForKey(updated, entry.key);
    }
    if (changes.empty()) return std::nullopt;
    return changes;
}

// MARK: Writing

XMLElementHandle VNKModel::XMLElement() const {
    auto element = XMLElementHandle::elementWithName(elementName_.empty() ? defaultElementName() : elementName_);
    writeXMLElement(element);
    return element;
}

void VNKModel::writeXMLElement(XMLElementHandle& element) const {
    for (const auto& entry : propertyTable().entries) {
        // Whatever was read for an ignored property lies in the extra data and is written from
        // there.
        if (entry.ignored) continue;
        Value value = entry.property->get(*this);
        // Empty values are left out unless the class asks for them by key, which keeps elements
        // from filling up with blank attributes.
        if (VNKIsEmpty(value) && !shouldSerializeEmptyPropertyValueForKey(entry.key)) continue;
        Value text = entry.transformer ? entry.transformer->reverseTransformedValue(value) : value;
        // A value the transformer has no text for is left out rather than written empty.
        if (text.isNil()) continue;
        element.addAttribute(entry.attributeName, textOf(text));
    }
    // Brings back the attributes that no property took, so reading and writing an element does not
    // lose them.
    for (auto& [key, value] : extraData_) element.addAttribute(key, textOf(value));
    if (!children_) return;
    for (auto& child : *children_) {
        if (!child) continue;
        auto childElement =
            element.addChildElementWithName(child->elementName_.empty() ? child->defaultElementName() : child->elementName_);
        // The child fills the element already added to its parent, so the whole tree is written
        // without a detached copy for each level.
        child->writeXMLElement(childElement);
    }
}

XMLDocumentHandle VNKModel::XMLDocument() const {
    auto document = XMLDocumentHandle::documentWithRootElement(XMLElement());
    document.setCharacterEncoding("utf-8");
    return document;
}

std::string VNKModel::XMLString() const { return XMLElement().XMLString(); }

// MARK: Copying

VNKModelPtr VNKModel::copy() const {
    // Made through the class object, so copying by way of a base pointer still gives the full
    // subclass.
    auto made = modelClass().make();
    made->elementName_ = elementName_;
    // Nil values are set as well, so a property that was cleared does not come back with its
    // initial value in the copy.
    for (const auto& entry : propertyTable().entries) entry.property->set(*made, entry.property->get(*this));
    made->extraData_ = extraData_;
    if (children_) {
        std::vector<VNKModelPtr> copies;
        copies.reserve(children_->size());
        for (auto& child : *children_) copies.push_back(child ? child->copy() : nullptr);
        // The copied children are linked to the copy. The copy gets no parent here; whoever
        // inserts it has to set one.
        made->setChildren(std::move(copies));
    }
    return made;
}

// MARK: Archiving

void VNKModel::encodeWithCoder(platform::foundation::KeyedArchiver& coder) const { coder.encodeObjectForKey(Value(XMLString()), "xml"); }

VNKModelPtr VNKModel::modelWithClassAndCoder(const VNKModelClass& cls, platform::foundation::KeyedUnarchiver& coder) {
    auto text = coder.decodeStringForKey("xml");
    // A missing text, or one that does not parse, gives null and no half-filled model. What is
    // restored is what the XML carries, so state outside the written attributes and children is
    // lost in an archive.
    if (!text) return nullptr;
    auto element = XMLElementHandle::elementWithXMLString(*text);
    if (!element) return nullptr;
    return modelWithClassAndXMLElement(cls, element);
}
