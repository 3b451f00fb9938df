/*
 * Adapts one CCameraInstance to the CameraWorker interface that the dialog drives, and builds such
 * workers through a factory. The constructor copies the setup into the instance and registers it
 * with a reply router. It starts reading replies only when the setup asks for it, and datagrams
 * passed to Deliver go through that router. Upload and reboot calls store the credentials on the
 * instance before starting its request. Snapshot reads the instance's atomic counters for the
 * dialog's timers, and every worker from one factory shares one buffer pool.
 */
#include "finder/core/camera_worker.h"

#include "discovery/broadcast_messages.h"
#include "discovery/buffer_pool.h"
#include "finder/core/camera_reply_router.h"

namespace finder {
namespace {

class InstanceWorker final : public CameraWorker {
public:
    // The router is built from *m_pool, which works because m_pool is declared, and so
    // initialised, before it.
    InstanceWorker(std::shared_ptr<discovery::CBufferPool> pool, const WorkerSetup& setup,
                   StatusSink sink, FirmwareTiming timing)
        : m_pool(std::move(pool)), m_instance(std::move(sink), timing), m_router(*m_pool) {
        m_instance.m_nIndex = setup.index;
        m_instance.m_strMacAddress = setup.mac;
        m_instance.m_strIPAddress = setup.ipAddress;
        m_instance.m_nExtType = setup.kind;
        m_instance.m_nHttpPort = setup.webPort;
        m_router.Add(m_instance);
        // Without start() the instance reads no replies; hand-added cameras are built this way.
        if (setup.readReplies)
            m_instance.start();
    }

    // Each atomic is loaded separately, so the six fields are not read as one atomic unit.
    WorkerSnapshot Snapshot() const override {
        return {m_instance.m_nState.load(),     m_instance.m_nFileIndex.load(),
                m_instance.m_nError.load(),     m_instance.m_nWsaError.load(),
                m_instance.m_nBytesSent.load(), m_instance.BytesTotal()};
    }
    void SetState(int state) override { m_instance.m_nState = state; }

    int StartUpload(const UploadJob& job) override {
        // An upload that is still sending makes this return -1 without touching the instance's
        // credentials or files.
        if (m_instance.SenderRunning())
            return -1;
        m_instance.m_strID = job.userId;
        m_instance.m_strPassword = job.password;
        m_instance.m_nUpdateMethod = 2;
        m_instance.m_nPort = 80;
        // The array of shared pointers is copied, so the worker shares the file bodies with the
        // job rather than copying their bytes.
        m_instance.m_files = job.bodies;
        return m_instance.FileUpdateStart();
    }
    void StopUpload() override { m_instance.FileUpdateStop(); }

    bool SendReboot(SetupLink& link, const std::string& userId, const std::string& password,
                    int timeoutSeconds) override {
        m_instance.m_strID = userId;
        m_instance.m_strPassword = password;
        // The state and the reply timeout are set before the request goes out. If the build or the
        // send fails, the state stays kStateRebootSent with the timeout armed, and the call
        // returns false.
        m_instance.m_nState = kStateRebootSent;
        m_instance.ArmTimeout(timeoutSeconds);
        auto request =
            discovery::RebootRequest{{m_instance.m_strMacAddress, userId, password}}.Build();
        // Send is reached only when the request built successfully.
        return request.Ok() && link.Send(request.Value());
    }
    void AwaitBootHello(int timeoutSeconds) override { m_instance.AwaitBootHello(timeoutSeconds); }
    // The credentials are stored first because HTTPRebootRequest reads them from the instance.
    int HttpReboot(const std::string& userId, const std::string& password) override {
        m_instance.m_strID = userId;
        m_instance.m_strPassword = password;
        return m_instance.HTTPRebootRequest();
    }
    // Delivery goes through the router, which the constructor gave this instance.
    void Deliver(std::span<const uint8_t> datagram) override { m_router.OnReceiveData(datagram); }

private:
    // Before the instance: its queue may still hold the pool's buffers when it goes.
    std::shared_ptr<discovery::CBufferPool> m_pool;
    CCameraInstance m_instance;
    CameraReplyRouter m_router;
};

}  // namespace

// One pool is created per factory and captured by value. Every worker made by the factory, and the
// factory itself, keeps it alive.
WorkerFactory InstanceWorkerFactory(FirmwareTiming timing) {
    std::shared_ptr<discovery::CBufferPool> pool = discovery::CBufferPool::Create();
    return
        [pool, timing](const WorkerSetup& setup, StatusSink sink) -> std::unique_ptr<CameraWorker> {
            // When the pool could not be created, every call to the factory returns nullptr.
            if (!pool)
                return nullptr;
            return std::make_unique<InstanceWorker>(pool, setup, std::move(sink), timing);
        };
}

}  // namespace finder
