/*
 * Keeps a station's registry enrollment state in a private file, together with the client for the
 * invited registry. The state is a JSON object written with compare-and-put against the text last
 * read or written, so a change by another copy makes save fail. load, enroll and refreshEnrollment
 * verify the stored or received invitation and binding, and replace client_ when the invitation
 * changes. Listeners are notified after every change. dispose ends the session, after which saves
 * and exclusive runs are refused.
 */
#include "runtime/control/device_control_session.h"

#include "core/encoding.h"
#include "core/errors.h"
#include "core/utf16.h"
#include "runtime/control/device_control.h"
#include "runtime/control/device_identity.h"
#include "runtime/access/document_fields.h"
#include "runtime/net/https_client.h"
#include "runtime/access/private_file_store.h"
#include "runtime/access/registry_packet.h"
#include "scenario/catalog.h"
#include "scenario/pattern.h"
#include "scenario/trust_root.h"

#include <regex>

namespace korvela {
namespace {

const char* const kInvalidInvitation = "Приглашение мастера недействительно";

bool isMasterId(const std::string& text)
{
    // The whole string must match: 8 to 128 letters, digits, underscores or hyphens, so "abc"
    // fails.
    static const std::regex pattern("[A-Za-z0-9_-]{8,128}");
    return std::regex_match(text, pattern);
}

bool isEnrollmentState(std::string_view state)
{
    return state == "pending" || state == "approved" || state == "rejected" || state == "expired"
           || state == "revoked";
}

// The registry's reply must name one of the states the station knows; any
// other word would be stored and shown as if it meant something.
std::string knownEnrollmentState(const json::object& reply)
{
    const std::optional<std::string> state = textField(reply, "state");
    if (!state || !isEnrollmentState(*state))
        throw FormatError("Unknown registry state");
    return *state;
}

std::optional<int64_t> integerValue(const json::object& object, std::string_view key)
{
    const json::value* value = object.if_contains(key);
    // Only values held as int64 count; a double or a string such as "5" gives nullopt.
    return value && value->is_int64() ? std::optional<int64_t>(value->get_int64()) : std::nullopt;
}

} // namespace

DeviceControlSession::DeviceControlSession(RoleNameSource roleName, std::shared_ptr<const DeviceIdentity> identity,
                                           std::shared_ptr<PrivateFileStore> store, Options options)
    : roleName_(std::move(roleName)),
      identity_(std::move(identity)),
      store_(std::move(store)),
      options_(std::move(options))
{
    // A null clock is replaced by the system clock, so later code reads options_.clock without
    // checking it.
    if (!options_.clock)
        options_.clock = &SystemClock::instance();
}

DeviceControlSession::~DeviceControlSession()
{
    if (client_)
        client_->close();
}

DeviceControlSession::ExclusiveRun DeviceControlSession::beginExclusive()
{
    // Refuses while another run is in progress or after dispose. Callers hold the returned run
    // until their coroutine ends.
    if (closed_ || busy_)
        throw StateError("Дождитесь завершения запроса");
    return ExclusiveRun(*this);
}

bool DeviceControlSession::hasInvitation() const
{
    const json::value* invitation = state_.if_contains("invitation");
    // This reads the stored packet, so it is true even when load could not verify the invitation.
    // companyId and masterId read only the verified one.
    return invitation && !invitation->is_null();
}

std::string DeviceControlSession::enrollmentState() const
{
    return textField(state_, "enrollmentState").value_or("unconfigured");
}

std::optional<std::string> DeviceControlSession::companyId() const
{
    return invitation_ ? textField(*invitation_, "companyId") : std::nullopt;
}

std::optional<std::string> DeviceControlSession::masterId() const
{
    return invitation_ ? textField(*invitation_, "masterId") : std::nullopt;
}

std::string DeviceControlSession::signingKey() const
{
    // An empty option means the compiled-in key. Otherwise the option is Base64, and text that
    // does not decode yields an empty string instead of an error.
    if (options_.trustRoot.empty())
        return trustRootKey();
    return tryBase64Decode(options_.trustRoot).value_or(std::string());
}

json::object DeviceControlSession::stateWith(std::string_view key, json::value value) const
{
    json::object next = state_;
    next[key] = std::move(value);
    return next;
}

QCoro::Task<void> DeviceControlSession::save(json::object next)
{
    if (closed_)
        throw StateError("Сеанс реестра закрыт");
    next["format"] = kControlStateFormat;
    next["deviceId"] = identity_->deviceId();
    std::string text = encodeJson(next);
    // Compares against stateText_: if another copy changed the file since the last read or write,
    // nothing is written and this throws.
    const bool written = co_await store_->compareAndPut(stateText_, text);
    if (!written)
        throw StateError("Настройки изменились в другой копии. Откройте их заново");
    // state_ is decoded back from the written text, so memory matches the file exactly.
    state_ = decodeScenarioJson(text).as_object();
    stateText_ = std::move(text);
    notifier_.notifyListeners();
}

QCoro::Task<void> DeviceControlSession::load()
{
    // When the session is owned by a shared_ptr, this keeps it alive across the awaits; otherwise
    // lock yields null.
    const auto self = weak_from_this().lock();
    std::optional<std::string> text = co_await store_->read();
    json::object state;
    if (text) {
        json::value document = decodeScenarioJson(*text);
        if (!document.is_object())
            throw FormatError("Invalid JSON");
        state = std::move(document.as_object());
        // Both throws come before any member is touched, so a malformed file, or one belonging to
        // another device, leaves the previous state in place.
        if (textField(state, "format") != kControlStateFormat || textField(state, "deviceId") != identity_->deviceId())
            throw StateError("Состояние реестра относится к другому устройству");
    }
    // These are cleared before verifying, so a failed invitation or binding leaves them empty
    // rather than stale.
    binding_.reset();
    problem_.reset();
    invitation_.reset();
    const json::value* invitation = state.if_contains("invitation");
    if (invitation && !invitation->is_null()) {
        try {
            invitation_ = verifyInvitation(*invitation);
            // The client is connected before the binding is checked, so verifyBinding uses it. A
            // binding that fails leaves the invitation and the client in place, with only binding_
            // empty.
            connect(*invitation_);
            const json::value* binding = state.if_contains("binding");
            if (binding && !binding->is_null())
                binding_ = std::make_shared<const VerifiedRecoveryBinding>(verifyBinding(*binding));
        } catch (const Error& error) {
            // Format and state errors become a problem_ text, and loading goes on with the stored
            // state. Any other error propagates and leaves state_ unchanged.
            if (error.kind() == ErrorKind::Format)
                problem_ = "Подтверждение реестра недействительно или истекло. Локальный вход остаётся доступен.";
            else if (error.kind() == ErrorKind::State)
                problem_ = "Не удалось подтвердить привязку мастера. Локальный вход остаётся доступен.";
            else
                throw;
        }
    }
    // A file whose invitation failed verification is still adopted, so the next save writes that
    // invitation back.
    state_ = std::move(state);
    stateText_ = std::move(text);
    notifier_.notifyListeners();
}

json::object DeviceControlSession::verifyInvitation(const json::value& packet) const
{
    json::object body = verifyRecoveryPacket(packet, signingKey());
    const std::optional<std::string> masterId = textField(body, "masterId");
    const std::optional<std::string> companyId = textField(body, "companyId");
    const std::optional<int64_t> expiresAtMs = integerValue(body, "expiresAtMs");
    const std::optional<std::string> origin = textField(body, "origin");
    // Authorities that hold no certificate would trust nothing: such an
    // invitation could never reach its registry.
    const json::value* caPem = body.if_contains("tlsCaPem");
    // An absent or null value passes. A string must be at most kCaPemLimit UTF-16 units and hold a
    // certificate. Any other type fails.
    const bool caPemValid = !caPem || caPem->is_null()
                            || (caPem->is_string() && utf16Length(caPem->get_string()) <= kCaPemLimit
                                && holdsCertificate(caPem->get_string()));
    // Every field is required, and the expiry must be strictly after now: an expiresAtMs equal to
    // nowMs already fails.
    const bool valid = textField(body, "format") == kInvitationFormat && masterId && isMasterId(*masterId)
                       && companyId && isStableIdentifier(*companyId) && expiresAtMs
                       && *expiresAtMs > options_.clock->nowMs() && origin
                       && isFixedRegistryOrigin(QUrl(QString::fromStdString(*origin), QUrl::TolerantMode))
                       && caPemValid;
    if (!valid)
        throw FormatError(kInvalidInvitation);
    return body;
}

std::unique_ptr<HttpsClient> DeviceControlSession::transport(const std::optional<std::string>& caPem) const
{
    // A transport factory in the options takes precedence. Otherwise the CA text, when present, is
    // handed to HttpsClient.
    if (options_.transport)
        return options_.transport(caPem);
    return caPem ? std::make_unique<HttpsClient>(*caPem) : std::make_unique<HttpsClient>();
}

std::shared_ptr<DeviceControlClient> DeviceControlSession::clientFor(const json::object& invitationBody) const
{
    const json::value* caPem = invitationBody.if_contains("tlsCaPem");
    const std::optional<std::string> pem =
        caPem && caPem->is_string() ? std::optional<std::string>(caPem->get_string()) : std::nullopt;
    // A missing origin becomes an empty URL, which the client constructor rejects.
    const QUrl origin(QString::fromStdString(textField(invitationBody, "origin").value_or("")), QUrl::TolerantMode);
    return std::make_shared<DeviceControlClient>(transport(pem), identity_, origin, options_.trustRoot,
                                                 options_.clock);
}

void DeviceControlSession::connect(const json::object& invitationBody)
{
    // The old client is closed first, so its pending calls end with the closed error.
    if (client_)
        client_->close();
    client_.reset();
    client_ = clientFor(invitationBody);
}

VerifiedRecoveryBinding DeviceControlSession::verifyBinding(const json::value& packet) const
{
    // Without a client, the check falls back to the session's own signing key and clock.
    VerifiedRecoveryBinding binding = client_
                                          ? client_->verifyBinding(packet)
                                          : VerifiedRecoveryBinding::verify(packet, identity_->deviceId(),
                                                                            identity_->devicePublicKey(),
                                                                            options_.clock->nowMs(), signingKey());
    // The binding must name the master and company of the verified invitation; with no invitation,
    // every binding is refused.
    if (!invitation_ || binding.masterId() != textField(*invitation_, "masterId")
        || binding.companyId() != textField(*invitation_, "companyId"))
        throw FormatError("Разрешение другого мастера или компании");
    return binding;
}

QCoro::Task<json::object> DeviceControlSession::downloadInvitation(std::string companyId)
{
    // The company id is checked before it is placed in the download path.
    if (!isStableIdentifier(companyId))
        throw FormatError("Invalid company identifier");
    const auto self = weak_from_this().lock();
    std::unique_ptr<HttpsClient> http = transport(std::nullopt);
    const std::string host = options_.catalogHost.empty() ? catalogHost() : options_.catalogHost;
    QUrl address;
    address.setScheme(QStringLiteral("https"));
    address.setHost(QString::fromStdString(host));
    address.setPath(QStringLiteral("/apps/scada/control/companies/%1/invitation.json")
                        .arg(QString::fromStdString(companyId)));
    const HttpsLimits limits{static_cast<int64_t>(kInvitationLimit), "Invitation response limit",
                             std::chrono::milliseconds(kDownloadTimeoutMs)};
    // Anything but a 200 is refused before its body is read.
    auto refused = std::make_shared<bool>(false);
    // The flag is shared, so the value set inside the callback handed to get can be read after the
    // failure.
    std::function<void(int)> requireOk = [refused](int status) {
        if (status != 200) {
            *refused = true;
            throw StateError("Приглашение этой компании пока недоступно");
        }
    };
    QCoro::Task<HttpsResponse> fetching = http->get(address, limits, std::move(requireOk));
    std::optional<HttpsResponse> reply;
    try {
        reply = co_await std::move(fetching);
    } catch (const StateError& failure) {
        // The server's refusal passes on; a failed connection is not the station's state.
        if (*refused)
            throw;
        throw RegistryConnectionError(failure.message());
    }
    // The transport is closed once the body has arrived, and the invitation is then checked like a
    // stored one.
    http->close();
    json::value packet;
    // A body that is not JSON, or not a JSON object, is reported as an invalid invitation.
    try {
        packet = decodeScenarioJson(reply->body);
    } catch (const FormatError&) {
        throw FormatError("Invalid invitation");
    }
    if (!packet.is_object())
        throw FormatError("Invalid invitation");
    const json::object body = verifyInvitation(packet);
    if (textField(body, "companyId") != companyId)
        throw FormatError("Приглашение другой компании");
    // The whole signed packet is returned, not just the verified body, so enroll can store it as
    // is.
    json::object invitation = std::move(packet.as_object());
    co_return invitation;
}

bool DeviceControlSession::acceptsReplacement(const json::value& stored, const json::object& body) const
{
    // A master's invitation that expired may be replaced by a new one of the
    // same master and company; a different master still needs a transfer.
    try {
        const json::object storedBody = verifyRecoveryPacket(stored, signingKey());
        const std::optional<int64_t> expiresAtMs = integerValue(storedBody, "expiresAtMs");
        // Example: a stored expiry of 1000 at now 2000, with the same master and company, gives
        // true. An expiry still in the future, or another master, gives false.
        return expiresAtMs && *expiresAtMs <= options_.clock->nowMs()
               && textField(storedBody, "masterId") == textField(body, "masterId")
               && textField(storedBody, "companyId") == textField(body, "companyId");
    } catch (const Error&) {
        // A stored packet that no longer verifies never allows a replacement.
        return false;
    }
}

QCoro::Task<void> DeviceControlSession::enroll(json::object invitation)
{
    const auto self = weak_from_this().lock();
    ExclusiveRun run = beginExclusive();
    const json::object body = verifyInvitation(invitation);
    const json::value* stored = state_.if_contains("invitation");
    // Enrolling again with an identical packet, compared by encoded JSON, skips the replacement
    // check.
    if (stored && !stored->is_null() && encodeJson(*stored) != encodeJson(invitation)
        && !acceptsReplacement(*stored, body))
        throw StateError("Для замены мастера требуется отдельный перенос устройства");

    // Nothing the station shows or uses changes until the request is saved:
    // a failure before that leaves the stored invitation and its registry.
    const std::shared_ptr<DeviceControlClient> client = clientFor(body);
    const json::value* storedRoles = state_.if_contains("requestedRoles");
    // Roles and nonce from an earlier attempt are reused, so a retry repeats the same request. A
    // first attempt asks for the role that roleName_ returns.
    json::array roles = storedRoles && storedRoles->is_array() ? storedRoles->get_array()
                                                               : json::array{json::value(roleName_())};
    const std::string nonce = textField(state_, "enrollmentNonce").value_or(controlNonce());

    json::object next = state_;
    next["invitation"] = invitation;
    next["enrollmentNonce"] = nonce;
    next["requestedRoles"] = roles;
    next["enrollmentState"] = "pending";
    const std::optional<json::object> previousInvitation = invitation_;
    const std::shared_ptr<DeviceControlClient> previousClient = client_;
    // invitation_ and client_ are updated before the save, so the listeners that save notifies see
    // the new invitation. On failure, both are restored, the new client is closed and listeners
    // are notified again.
    invitation_ = body;
    client_ = client;
    try {
        QCoro::Task<void> saving = save(std::move(next));
        co_await std::move(saving);
    } catch (...) {
        client->close();
        invitation_ = previousInvitation;
        client_ = previousClient;
        notifier_.notifyListeners();
        throw;
    }
    // The previous client is closed only after the new state is on disk.
    if (previousClient)
        previousClient->close();

    std::vector<std::string> roleNames;
    // Role entries that are not strings are skipped rather than sent.
    for (const json::value& role : roles)
        if (role.is_string())
            roleNames.emplace_back(role.get_string());
    std::string company = *textField(body, "companyId");
    std::string master = *textField(body, "masterId");
    QCoro::Task<json::object> request = client->requestEnrollment(std::move(company), std::move(master), nonce,
                                                                  std::move(roleNames));
    const json::object reply = co_await std::move(request);
    const std::optional<std::string> id = textField(reply, "id");
    // A reply without an id throws, and the saved state stays pending.
    if (!id)
        throw FormatError("Invalid enrollment response");
    // The registry has the request even when it names a state the station
    // does not know: its id is kept, so that a later check can ask again.
    const std::optional<std::string> state = textField(reply, "state");
    const bool known = state && isEnrollmentState(*state);
    json::object registered = state_;
    registered["enrollmentRequestId"] = *id;
    // Example: a reply with state "queued" saves its id with state "pending" and then throws.
    registered["enrollmentState"] = known ? *state : std::string("pending");
    co_await save(std::move(registered));
    if (!known)
        throw FormatError("Unknown registry state");
}

QCoro::Task<void> DeviceControlSession::refreshEnrollment()
{
    const auto self = weak_from_this().lock();
    ExclusiveRun run = beginExclusive();
    const std::optional<std::string> requestId = textField(state_, "enrollmentRequestId");
    // Requires both a connected client and the request id saved by enroll.
    if (!client_ || !requestId)
        throw StateError("Сначала отправьте запрос мастеру");
    // The local copy keeps this client alive even if client_ is replaced during the await.
    const std::shared_ptr<DeviceControlClient> client = client_;
    QCoro::Task<json::object> status = client->enrollmentStatus(*requestId);
    const json::object reply = co_await std::move(status);
    // An unknown state throws before anything is saved.
    const std::string state = knownEnrollmentState(reply);
    std::shared_ptr<const VerifiedRecoveryBinding> binding;
    json::value packet;
    if (state == "approved") {
        // Only an approved reply is expected to carry a binding; a missing one is passed on as a
        // null value.
        packet = reply.contains("binding") ? reply.at("binding") : json::value();
        binding = std::make_shared<const VerifiedRecoveryBinding>(verifyBinding(packet));
    }
    json::object next = state_;
    next["enrollmentState"] = state;
    next["binding"] = binding ? packet : json::value();
    co_await save(std::move(next));
    // binding_ is set only after the save, so the save's own notification still sees the old
    // binding, and this second notification reports the new one.
    binding_ = std::move(binding);
    notifier_.notifyListeners();
}

void DeviceControlSession::dispose()
{
    // Set first, so later saves and exclusive runs are refused. Besides closing the client, this
    // also disposes the notifier.
    closed_ = true;
    if (client_)
        client_->close();
    notifier_.dispose();
}

} // namespace korvela
