/*
 * Lists the Windows audio endpoints for one direction through Core Audio COM objects, giving each
 * an id and a friendly name. endpoints does the COM work without suspending and throws, with the
 * HRESULT, when the enumerator, the list or the count fails. listInputs and listOutputs wrap it
 * for capture and render.
 */
#include "data/platform/core_audio_devices.h"

#include <initguid.h> // defines the property keys below in this file

#include <windows.h>
#include <functiondiscoverykeys_devpkey.h>
#include <mmdeviceapi.h>

#include <stdexcept>
#include <string>

namespace velmora::platform {

namespace {

// Owns one COM reference and releases it on scope exit; copying is forbidden so that the reference
// is released exactly once.
template <typename T>
struct Com {
    T *p = nullptr;
    Com() = default;
    Com(const Com &) = delete;
    Com &operator=(const Com &) = delete;
    ~Com()
    {
        if (p)
            p->Release();
    }
    // Hands the slot to an out-parameter without releasing what it holds, so each wrapper is
    // filled only once.
    T **out() { return &p; }
    T *operator->() const { return p; }
};

[[noreturn]] void fail(const char *what, HRESULT result)
{
    // The HRESULT is appended in hex so that the Windows error code survives in the message.
    throw std::runtime_error(std::string(what) + " (HRESULT 0x" + QString::number(quint32(result), 16).toStdString()
                             + ")");
}

QList<AudioDevice> endpoints(EDataFlow flow)
{
    // The application thread is already in a COM apartment (Qt's Windows
    // platform joins one); a worker thread would need its own.
    Com<IMMDeviceEnumerator> enumerator;
    HRESULT hr = CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                                  reinterpret_cast<void **>(enumerator.out()));
    if (FAILED(hr) || !enumerator.p)
        fail("the Core Audio device enumerator is unavailable", hr);
    Com<IMMDeviceCollection> collection;
    // Only active endpoints are asked for; disabled or unplugged devices are left out.
    hr = enumerator->EnumAudioEndpoints(flow, DEVICE_STATE_ACTIVE, collection.out());
    if (FAILED(hr) || !collection.p)
        fail("the audio endpoints could not be listed", hr);
    UINT count = 0;
    hr = collection->GetCount(&count);
    if (FAILED(hr))
        fail("the audio endpoints could not be counted", hr);

    QList<AudioDevice> devices;
    for (UINT i = 0; i < count; ++i) {
        Com<IMMDevice> device;
        // A device that fails on its own is skipped rather than failing the whole list.
        if (FAILED(collection->Item(i, device.out())) || !device.p)
            continue;
        LPWSTR rawId = nullptr;
        if (FAILED(device->GetId(&rawId)) || !rawId)
            continue;
        const QString id = QString::fromWCharArray(rawId);
        // The id string is allocated by COM and is freed here once copied.
        CoTaskMemFree(rawId);
        // Without a readable friendly name, the label stays the endpoint id.
        QString label = id;
        Com<IPropertyStore> properties;
        if (SUCCEEDED(device->OpenPropertyStore(STGM_READ, properties.out())) && properties.p) {
            PROPVARIANT name;
            PropVariantInit(&name);
            if (SUCCEEDED(properties->GetValue(PKEY_Device_FriendlyName, &name)) && name.vt == VT_LPWSTR
                && name.pwszVal)
                label = QString::fromWCharArray(name.pwszVal);
            PropVariantClear(&name);
        }
        devices.append({id, label});
    }
    return devices;
}

} // namespace

QCoro::Task<QList<AudioDevice>> CoreAudioDeviceEnumerator::listInputs()
{
    // The COM calls run inside the task without suspending, so a thrown runtime_error reaches
    // whoever awaits it.
    co_return endpoints(eCapture);
}

QCoro::Task<QList<AudioDevice>> CoreAudioDeviceEnumerator::listOutputs()
{
    co_return endpoints(eRender);
}

} // namespace velmora::platform
