#ifndef GAMEOBJECT_ANIMATION_H
#define GAMEOBJECT_ANIMATION_H

#include <stdint.h>

#include <qvlib/easing.h>
#include <qvsdk/qvlib/hash.h>

#include <gameobject/gameobject_types.h>
#include <gameobject/properties.h>

// Property animation: any number property of an instance or of one of its components, or the
// floats of a vector3, vector4 or quat property, runs from its current value to a target over a
// duration, after a delay, shaped by an easing curve and played in one of seven modes. A
// collection's animations live in the world of the "animc" component type, which advances them in
// its update. Deleting an instance ends its animations.
namespace qvGameObject
{
    // The playback modes of property animation, numbered as the go module's PLAYBACK_* constants
    // (and the skeletal animation's modes). The texture-set "playback" enumeration of flipbook
    // animation data names the same modes with other numbers; convert with the two functions
    // below wherever a value crosses from one to the other.
    enum Playback
    {
        PLAYBACK_NONE          = 0,
        PLAYBACK_ONCE_FORWARD  = 1,
        PLAYBACK_ONCE_BACKWARD = 2,
        PLAYBACK_ONCE_PINGPONG = 3,
        PLAYBACK_LOOP_FORWARD  = 4,
        PLAYBACK_LOOP_BACKWARD = 5,
        PLAYBACK_LOOP_PINGPONG = 6,
        PLAYBACK_COUNT         = 7,
    };

    // The texture-set numbering: NONE 0, ONCE_FORWARD 1, ONCE_BACKWARD 2, LOOP_FORWARD 3,
    // LOOP_BACKWARD 4, LOOP_PINGPONG 5, ONCE_PINGPONG 6.
    uint32_t PlaybackToTextureSetPlayback(Playback playback);
    // False for a value outside the texture-set enumeration.
    bool PlaybackFromTextureSetPlayback(uint32_t texture_set_playback, Playback* out_playback);

    // Called once when an animation ends: finished is true when it ran to its end, false when it
    // was cancelled, replaced by a newer animation of the same property, or its instance deleted.
    // The callback may start and cancel animations.
    typedef void (*AnimationStopped)(HInstance instance, qvHashId component_id, qvHashId property_id, bool finished,
                                     void* user_data1, void* user_data2);

    // Lets a custom curve's samples go. A curve of TYPE_FLOAT_VECTOR that needs it carries it in
    // m_UserData1 (through FReleaseCurveToUserData); the animation calls it once, when it is done
    // with the curve.
    typedef void (*FReleaseCurve)(qvEasing::Curve* curve);
    void* FReleaseCurveToUserData(FReleaseCurve release);

    // Starts an animation of the property (component_id 0: the instance's own transform
    // properties). A number target animates every float of a vector3 or vector4 property. With a
    // callback, user_data1 is the listener key that CancelAnimationCallbacks detaches by.
    // PROPERTY_RESULT_INVALID_INSTANCE without an instance, the property read's failure,
    // UNSUPPORTED_OPERATION for a read-only property, TYPE_MISMATCH for a target of another type,
    // UNSUPPORTED_TYPE for a hash, URL or boolean property, BUFFER_OVERFLOW (logged) when the
    // collection's animation world is full; on every failure nothing of the animation is left
    // running and the callback is not called.
    PropertyResult Animate(HCollection collection, HInstance instance, qvHashId component_id, qvHashId property_id,
                           Playback playback, const PropertyVar& to, const qvEasing::Curve& easing, float duration,
                           float delay, AnimationStopped callback, void* user_data1, void* user_data2);
    // Stops the property's animations (for a vector also those of its floats); they are removed
    // in the next update, their callbacks called with finished false.
    PropertyResult CancelAnimations(HCollection collection, HInstance instance, qvHashId component_id,
                                    qvHashId property_id);
    // Detaches every animation registered under the listener key from its callback: each callback
    // is called once with finished false, so the listener can let go of what it holds, and the
    // animations go on without one.
    void CancelAnimationCallbacks(HCollection collection, void* listener);
    // The animations the collection holds (running, or stopped and not yet removed).
    uint32_t GetAnimationCount(HCollection collection);
}

#endif
