// Physics events as messages: the step callbacks that turn a collision world's reports into
// "collision_response", "contact_point_response" and "trigger_response" for both game objects
// involved, the answers to queued ray casts, and the dispatch of "request_ray_cast" from the
// "@physics" socket.
//
// Ray-cast requesters are named, never pointed at. A request is taken from its sender URL: the
// socket gives the collection (looked up in the register), the path the game object, the
// fragment the component. The queued request keeps the path hash and the component index; the
// answer looks the game object up again in the world's own collection and drops the answer with
// an ERROR when it has gone meanwhile. A script can post "request_ray_cast" itself (msg.post to
// "@physics:"), so nothing in the message is trusted to be a live object.
//
// Every report record is built on the stack and copied by the post; the counts of one step bound
// the collision and contact messages (two per report).

#include "components/comp_collision_object.h"

#include <math.h>
#include <string.h>

#include <qvsdk/qvlib/assert.h>
#include <qvsdk/qvlib/log.h>

#include "gamesys/proto/physics_qdf.h"

namespace qvGameSystem
{
    // Sending --------------------------------------------------------------------------------------

    // To every component of the receiver's game object, from its collision object.
    static void SendReport(const qvQDF::Descriptor* descriptor, const void* record, uint32_t record_size,
                           qvGameObject::HInstance receiver, uint16_t component_index)
    {
        // The receiver's fragment stays as ResetURL leaves it, and that empty fragment is what
        // addresses the whole game object. The sender URL is therefore copied before the component
        // id is written, and the id goes only into the copy.
        qvMessage::URL receiver_url;
        qvMessage::ResetURL(&receiver_url);
        receiver_url.m_Socket = qvGameObject::GetMessageSocket(qvGameObject::GetCollection(receiver));
        receiver_url.m_Path = qvGameObject::GetIdentifier(receiver);
        qvMessage::URL sender_url = receiver_url;
        qvHashId component_id = 0;
        qvGameObject::Result result = qvGameObject::GetComponentId(receiver, component_index, &component_id);
        // A failed lookup is logged but does not stop the report. The id is set back to 0, so the
        // message still goes out, with a sender URL that names the game object but no component.
        if (result != qvGameObject::RESULT_OK)
        {
            qvLogError("Could not retrieve sender component when reporting %s: %d", descriptor->m_Name, (int)result);
            component_id = 0;
        }
        sender_url.m_Fragment = component_id;
        // The descriptor does double duty: its name hash is the message id, and its address
        // travels with the message so that a handler can tell the record's type by comparing
        // pointers, as HandleRayCastRequest does for its own type.
        qvMessage::Result post_result = qvMessage::Post(&sender_url, &receiver_url, descriptor->m_NameHash, 0,
                                                        (uintptr_t)descriptor, record, record_size, 0);
        if (post_result != qvMessage::RESULT_OK)
            qvLogError("Could not send %s to component: %d", descriptor->m_Name, (int)post_result);
    }

    // Copies the three coordinates one by one, because the math type and the message type are
    // separate structs. Nothing else of the output is written, so the caller has to clear the
    // record first.
    static void SetPoint3(qvVmathQDF::Point3* out, const qvVMath::Point3& p)
    {
        out->m_X = p.x;
        out->m_Y = p.y;
        out->m_Z = p.z;
    }

    // The same for directions and velocities, with the same duty on the caller to clear the record
    // beforehand.
    static void SetVector3(qvVmathQDF::Vector3* out, const qvVMath::Vector3& v)
    {
        out->m_X = v.x;
        out->m_Y = v.y;
        out->m_Z = v.z;
    }

    // Collisions -----------------------------------------------------------------------------------

    static void SendCollisionResponse(const CollisionWorld* world, const CollisionComponent* receiver,
                                      uint16_t receiver_group, const CollisionComponent* other, uint16_t other_group)
    {
        qvPhysicsQDF::CollisionResponse response;
        // The record is posted as raw bytes over its full size, so padding and unset members would
        // otherwise carry whatever was on the stack.
        memset(&response, 0, sizeof(response));
        response.m_OtherId = qvGameObject::GetIdentifier(other->m_Instance);
        // m_Group and m_OtherGroup both hold the group of the other object, and only m_OwnGroup
        // tells the receiver its own. If a "player" object touches a "wall" object, the player's
        // message has "wall" in the first two and "player" in the third.
        response.m_Group = GetGroupHash(world, other_group);
        response.m_OtherGroup = response.m_Group;
        SetPoint3(&response.m_OtherPosition, qvGameObject::GetWorldPosition(other->m_Instance));
        response.m_OwnGroup = GetGroupHash(world, receiver_group);
        SendReport(qvPhysicsQDF::CollisionResponse::m_QDFDescriptor, &response, sizeof(response),
                   receiver->m_Instance, receiver->m_ComponentIndex);
    }

    // Counts one report against the limit; false (and the refusal noted) once it is reached.
    static bool TakeReport(CollisionUserData* reports, uint32_t limit)
    {
        // The test comes before the increment, so exactly limit reports pass. With a limit of 2
        // the counts 0 and 1 are accepted, and the third call leaves the count at 2, sets
        // m_Refused and returns false. A limit of 0 refuses the first report.
        if (reports->m_Count >= limit)
        {
            reports->m_Refused = true;
            return false;
        }
        ++reports->m_Count;
        return true;
    }

    // Turns one colliding pair into two mirrored messages. The limit is tested before the first of
    // them is sent, so either both objects hear of the collision or neither does, and the result
    // tells the physics step whether the report was taken.
    bool CollisionCallback(void* user_data_a, uint16_t group_a, void* user_data_b, uint16_t group_b, void* user_data)
    {
        CollisionUserData* reports = (CollisionUserData*)user_data;
        if (!TakeReport(reports, reports->m_Context->m_MaxCollisionCount))
            return false;
        // The user data of a collision object is its CollisionComponent. It is read here only for
        // the game object and the component index, and the groups come with the report instead of
        // from the component.
        const CollisionComponent* a = (const CollisionComponent*)user_data_a;
        const CollisionComponent* b = (const CollisionComponent*)user_data_b;
        SendCollisionResponse(reports->m_World, a, group_a, b, group_b);
        SendCollisionResponse(reports->m_World, b, group_b, a, group_a);
        return true;
    }

    // Contact points -------------------------------------------------------------------------------

    // A body that does not move has no mass to report: 0. The 3D layer gives such a body an
    // infinite mass (the inverse of its zero inverse mass), which counts as none as well.
    static float PositiveMass(float mass)
    {
        // A NaN fails the first comparison and an infinity fails isfinite, so both become 0, as do
        // zero and negative masses. A mass of 2.5 passes unchanged.
        return mass > 0.0f && isfinite(mass) ? mass : 0.0f;
    }

    // Fills the message for one side of a contact. The caller passes the masses, groups and
    // position already arranged from the receiver's side, while sign turns the two directional
    // values. A swap of receiver and other must therefore swap all of these together.
    static void SendContactPointResponse(const CollisionWorld* world, const CollisionComponent* receiver,
                                         uint16_t receiver_group, float receiver_mass,
                                         const CollisionComponent* other, uint16_t other_group, float other_mass,
                                         const qvPhysics::ContactPoint& contact, const qvVMath::Point3& position,
                                         float sign)
    {
        qvPhysicsQDF::ContactPointResponse response;
        memset(&response, 0, sizeof(response));
        SetPoint3(&response.m_Position, position);
        // The physics layer gives one normal and one relative velocity per contact, and the sign
        // mirrors them for the receiver. For a normal of (0, 1, 0), object A gets the negated
        // direction with y = -1 and object B gets (0, 1, 0).
        SetVector3(&response.m_Normal, contact.m_Normal * sign);
        SetVector3(&response.m_RelativeVelocity, contact.m_RelativeVelocity * sign);
        // Distance and impulse are the same for both sides, so no sign is applied to them.
        response.m_Distance = contact.m_Distance;
        response.m_AppliedImpulse = contact.m_AppliedImpulse;
        response.m_LifeTime = 0.0f;
        response.m_Mass = receiver_mass;
        response.m_OtherMass = other_mass;
        response.m_OtherId = qvGameObject::GetIdentifier(other->m_Instance);
        SetPoint3(&response.m_OtherPosition, qvGameObject::GetWorldPosition(other->m_Instance));
        response.m_Group = GetGroupHash(world, other_group);
        response.m_OtherGroup = response.m_Group;
        response.m_OwnGroup = GetGroupHash(world, receiver_group);
        SendReport(qvPhysicsQDF::ContactPointResponse::m_QDFDescriptor, &response, sizeof(response),
                   receiver->m_Instance, receiver->m_ComponentIndex);
    }

    // Works like CollisionCallback, but for single contact points and against the contact limit.
    // One pair that touches in several points can use up several reports here.
    bool ContactPointCallback(const qvPhysics::ContactPoint& contact_point, void* user_data)
    {
        CollisionUserData* reports = (CollisionUserData*)user_data;
        if (!TakeReport(reports, reports->m_Context->m_MaxContactPointCount))
            return false;
        const CollisionComponent* a = (const CollisionComponent*)contact_point.m_UserDataA;
        const CollisionComponent* b = (const CollisionComponent*)contact_point.m_UserDataB;
        // Cleaned once, before the two sends, so both objects are told the same pair of masses,
        // only with own and other exchanged.
        float mass_a = PositiveMass(contact_point.m_MassA);
        float mass_b = PositiveMass(contact_point.m_MassB);
        // A sees the normal and the relative velocity from its own side.
        SendContactPointResponse(reports->m_World, a, contact_point.m_GroupA, mass_a, b, contact_point.m_GroupB, mass_b,
                                 contact_point, contact_point.m_PositionA, -1.0f);
        // B takes the values as the physics layer reports them, with its own contact position.
        // This call has to stay the exact mirror of the one above: receiver, group, mass, position
        // and sign all change sides.
        SendContactPointResponse(reports->m_World, b, contact_point.m_GroupB, mass_b, a, contact_point.m_GroupA, mass_a,
                                 contact_point, contact_point.m_PositionB, 1.0f);
        return true;
    }

    // Triggers ---------------------------------------------------------------------------------------

    static void SendTriggerResponse(const CollisionWorld* world, const CollisionComponent* receiver,
                                    uint16_t receiver_group, const CollisionComponent* other, uint16_t other_group,
                                    bool enter)
    {
        qvPhysicsQDF::TriggerResponse response;
        memset(&response, 0, sizeof(response));
        response.m_OtherId = qvGameObject::GetIdentifier(other->m_Instance);
        // The only thing that distinguishes the start of an overlap from its end. Both arrive as
        // the same message, so a receiver has to test this flag.
        response.m_Enter = enter;
        response.m_Group = GetGroupHash(world, other_group);
        response.m_OtherGroup = response.m_Group;
        response.m_OwnGroup = GetGroupHash(world, receiver_group);
        SendReport(qvPhysicsQDF::TriggerResponse::m_QDFDescriptor, &response, sizeof(response), receiver->m_Instance,
                   receiver->m_ComponentIndex);
    }

    // Shared by enter and exit, so both objects get matching messages for each event. Triggers
    // take no CollisionUserData and pass no TakeReport, so the limits on collisions and contact
    // points do not hold them back.
    static void SendTriggerPair(const CollisionWorld* world, void* user_data_a, uint16_t group_a, void* user_data_b,
                                uint16_t group_b, bool enter)
    {
        const CollisionComponent* a = (const CollisionComponent*)user_data_a;
        const CollisionComponent* b = (const CollisionComponent*)user_data_b;
        SendTriggerResponse(world, a, group_a, b, group_b, enter);
        SendTriggerResponse(world, b, group_b, a, group_a, enter);
    }

    // The user data here is the collision world itself, whereas CollisionCallback and
    // ContactPointCallback expect a CollisionUserData. The pointer is cast unchecked, so whoever
    // registers the callbacks has to pass the matching type to each.
    void TriggerEnteredCallback(const qvPhysics::TriggerEnter& trigger_enter, void* user_data)
    {
        SendTriggerPair((const CollisionWorld*)user_data, trigger_enter.m_UserDataA, trigger_enter.m_GroupA,
                        trigger_enter.m_UserDataB, trigger_enter.m_GroupB, true);
    }

    // Takes the world as user data, like TriggerEnteredCallback, and differs only in the flag
    // sent.
    void TriggerExitedCallback(const qvPhysics::TriggerExit& trigger_exit, void* user_data)
    {
        SendTriggerPair((const CollisionWorld*)user_data, trigger_exit.m_UserDataA, trigger_exit.m_GroupA,
                        trigger_exit.m_UserDataB, trigger_exit.m_GroupB, false);
    }

    // Ray casts ------------------------------------------------------------------------------------

    // The queued request carries the requester's identifier in its user data and the component
    // index << 16 | request id in its user id; see the file comment.
    void RayCastCallback(const qvPhysics::RayCastResponse& response, const qvPhysics::RayCastRequest& request,
                         void* user_data)
    {
        const RayCastUserData* ray_casts = (const RayCastUserData*)user_data;
        // The pointer-sized field carries a hash and no address, so it must not be dereferenced.
        // It only becomes a game object through the lookup below.
        qvHashId requester_id = (qvHashId)(uintptr_t)request.m_UserData;
        // Undoes the packing of HandleRayCastRequest. A user id of 0x00030007 gives component
        // index 3 and request id 7.
        uint16_t component_index = (uint16_t)(request.m_UserId >> 16);
        uint32_t request_id = request.m_UserId & 0xff;

        qvGameObject::HInstance requester =
            qvGameObject::GetInstanceFromIdentifier(ray_casts->m_Collection, requester_id);
        // Without the requester there is nobody to answer, so neither a hit nor a miss is sent.
        if (requester == 0)
        {
            qvLogError("Error when sending ray cast response: %d", (int)qvGameObject::RESULT_COMPONENT_NOT_FOUND);
            return;
        }
        qvMessage::URL receiver;
        qvMessage::ResetURL(&receiver);
        // Unlike the reports of SendReport, an answer is addressed to a single component: the
        // fragment is filled from the stored index below, so other components of the same game
        // object do not receive it.
        receiver.m_Socket = qvGameObject::GetMessageSocket(ray_casts->m_Collection);
        receiver.m_Path = requester_id;
        qvGameObject::Result result = qvGameObject::GetComponentId(requester, component_index, &receiver.m_Fragment);
        // The index may no longer name a component of the object now found under this path. The
        // fragment cannot be relied on then, and posting with an empty one would address the whole
        // game object, so the answer is dropped.
        if (result != qvGameObject::RESULT_OK)
        {
            qvLogError("Error when sending ray cast response: %d", (int)result);
            return;
        }

        qvMessage::Result post_result;
        if (response.m_Hit)
        {
            qvPhysicsQDF::RayCastResponse answer;
            memset(&answer, 0, sizeof(answer));
            answer.m_Fraction = response.m_Fraction;
            SetPoint3(&answer.m_Position, response.m_Position);
            SetVector3(&answer.m_Normal, response.m_Normal);
            // Valid only on a hit, which is why the object is read inside this branch. The hit
            // object is reported by identifier and group hash, never as a pointer.
            const CollisionComponent* hit = (const CollisionComponent*)response.m_CollisionObjectUserData;
            answer.m_Id = qvGameObject::GetIdentifier(hit->m_Instance);
            answer.m_Group = GetGroupHash(ray_casts->m_World, response.m_CollisionObjectGroup);
            answer.m_RequestId = request_id;
            const qvQDF::Descriptor* descriptor = qvPhysicsQDF::RayCastResponse::m_QDFDescriptor;
            // The sender is null, so the requester cannot tell from the message's URL where the
            // answer came from. It has the request id to match answers with requests.
            post_result = qvMessage::Post(0, &receiver, descriptor->m_NameHash, 0, (uintptr_t)descriptor, &answer,
                                          sizeof(answer), 0);
        }
        else
        {
            qvPhysicsQDF::RayCastMissed answer;
            memset(&answer, 0, sizeof(answer));
            // A miss carries nothing but the request id, which lets a script with several casts
            // under way see which of them found nothing.
            answer.m_RequestId = request_id;
            const qvQDF::Descriptor* descriptor = qvPhysicsQDF::RayCastMissed::m_QDFDescriptor;
            post_result = qvMessage::Post(0, &receiver, descriptor->m_NameHash, 0, (uintptr_t)descriptor, &answer,
                                          sizeof(answer), 0);
        }
        if (post_result != qvMessage::RESULT_OK)
            qvLogError("Error when sending ray cast response: %d", (int)post_result);
    }

    // Requests -------------------------------------------------------------------------------------

    struct DispatchContext
    {
        // The members are filled by position in DispatchPhysicsMessages, so a change of their
        // order here needs the same change there.
        const PhysicsContext*     m_Context;
        bool                      m_Success;
        qvGameObject::HCollection m_Collection;
        CollisionWorld*           m_World;
    };

    // Turns one message into a queued cast. It checks the payload, resolves the sender to a game
    // object and component, finds the collision world of the sender's collection, and queues the
    // request there. RayCastCallback later takes apart the user data and user id packed here.
    static void HandleRayCastRequest(qvMessage::Message* message, void* user_ptr)
    {
        DispatchContext* context = (DispatchContext*)user_ptr;
        const qvQDF::Descriptor* descriptor = (const qvQDF::Descriptor*)(uintptr_t)message->m_Descriptor;
        // Both tests have to pass before the data is read as a RequestRayCast: the descriptor
        // proves the type and the size proves that the whole record is there. Other messages are
        // ignored without an error and leave m_Success as it was.
        if (descriptor != qvPhysicsQDF::RequestRayCast::m_QDFDescriptor || message->m_DataSize < descriptor->m_Size)
            return;
        const qvPhysicsQDF::RequestRayCast* ray_cast = (const qvPhysicsQDF::RequestRayCast*)message->m_Data;

        // The sender's collection: the dispatching world's, or another one of the register.
        qvGameObject::HCollection collection = context->m_Collection;
        // The socket belongs to the physics context and not to one world, so the dispatch of one
        // collection can meet requests sent from another.
        if (message->m_Sender.m_Socket != qvGameObject::GetMessageSocket(collection))
            collection = qvGameObject::GetCollectionFromSocket(qvGameObject::GetRegister(context->m_Collection),
                                                               message->m_Sender.m_Socket);
        qvGameObject::HInstance requester =
            collection ? qvGameObject::GetInstanceFromIdentifier(collection, message->m_Sender.m_Path) : 0;
        uint16_t component_index = 0;
        // Starts as a failure, so an unknown collection and a missing game object both end in the
        // error below without a branch of their own.
        qvGameObject::Result result = qvGameObject::RESULT_COMPONENT_NOT_FOUND;
        if (requester)
            result = qvGameObject::GetComponentIndex(requester, message->m_Sender.m_Fragment, &component_index);
        if (result != qvGameObject::RESULT_OK)
        {
            qvLogError("Component index could not be retrieved when handling '%s': %d.", "request_ray_cast",
                       (int)result);
            // Only this flag changes. The dispatch goes on to the remaining messages, and
            // DispatchPhysicsMessages returns false at the end.
            context->m_Success = false;
            return;
        }

        // The request has to be queued in the world of the sender's collection, because the answer
        // is looked up and posted in that collection. The component index is the same for the same
        // component type, so the dispatching world's index finds its counterpart.
        CollisionWorld* world = (CollisionWorld*)qvGameObject::GetWorld(collection, context->m_World->m_ComponentIndex);
        if (world == 0)
        {
            qvLogError("The collection of the sender of '%s' has no collision objects, the request was dropped.",
                       "request_ray_cast");
            // Logged, but m_Success stays true: unlike an unknown sender, this does not make the
            // dispatch report failure.
            return;
        }
        QV_ASSERT(world->m_ComponentIndex == context->m_World->m_ComponentIndex);

        qvPhysics::RayCastRequest request;
        request.m_From = qvVMath::Point3(ray_cast->m_From.m_X, ray_cast->m_From.m_Y, ray_cast->m_From.m_Z);
        request.m_To = qvVMath::Point3(ray_cast->m_To.m_X, ray_cast->m_To.m_Y, ray_cast->m_To.m_Z);
        request.m_UserData = (void*)(uintptr_t)message->m_Sender.m_Path;
        // Group masks have 16 bits, so higher bits in the message are cut off: 0x10003 becomes
        // 0x0003.
        request.m_Mask = (uint16_t)(ray_cast->m_Mask & 0xffff);
        // Component index 3 and request id 7 become 0x00030007. Only the low 8 bits of the request
        // id survive, so ids from 0 to 255 come back unchanged, while 300 would be answered as 44.
        request.m_UserId = ((uint32_t)component_index << 16) | (ray_cast->m_RequestId & 0xff);
        if (world->m_3D)
            qvPhysics::RequestRayCast3D(world->m_World3D, request);
        else
            qvPhysics::RequestRayCast2D(world->m_World2D, request);
    }

    // Empties the physics socket through HandleRayCastRequest. The casts are only queued here, and
    // their answers come through RayCastCallback. The result is false when at least one request
    // had a sender that could not be resolved.
    bool DispatchPhysicsMessages(const PhysicsContext* context, qvGameObject::HCollection collection,
                                 CollisionWorld* world)
    {
        // Lives on the stack, which is enough because the handler runs inside the Dispatch call
        // and keeps no pointer to it.
        DispatchContext dispatch = {context, true, collection, world};
        qvMessage::HSocket socket =
            context->m_3D ? qvPhysics::GetSocket3D(context->m_Context3D) : qvPhysics::GetSocket2D(context->m_Context2D);
        qvMessage::Dispatch(socket, HandleRayCastRequest, &dispatch);
        return dispatch.m_Success;
    }
}
