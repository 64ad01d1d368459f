#include "service/status_pipe.h"

#include "service/worker_slot.h"
#include "service/zubworker.h"
#include "tunnel/connection_data.h"
#include "tunnel/pipe_record.h"

#include <chrono>

namespace zub {

namespace {

// The longest a write to a reader may take.
constexpr int pipe_timeout_ms = 3000;

} // namespace

std::string status_line(pipe_record& record)
{
    std::string line = std::to_string(record.id());
    for (const std::string& field :
         {std::string(record.session_name()), record.client_text(), record.server_text(),
          record.type_text(), record.cipher_text(), record.dname_text(), record.seconds_text(),
          record.bytes_in_text(), record.bytes_out_text()}) {
        line += '\t';
        line += field;
    }
    line += '\n';
    return line;
}

std::string build_status_text(worker_slot& slot)
{
    std::string text;
    slot.with_worker([&text](zubworker& worker) {
        worker.enter();
        if (connection_data* session = worker.connection()) {
            const auto& records = session->live_records();
            for (int i = 0; i < records.count(); ++i)
                if (pipe_record* record = records.partner(i))
                    text += status_line(*record);
        }
        worker.leave();
    });
    return text;
}

bool status_pipe::start(const std::string& session_name)
{
    const std::string name = "\\\\.\\pipe\\" + session_name;
    pipe_server::options opts;
    opts.administrators_only = true;
    opts.timeout_ms = pipe_timeout_ms;
    if (server_.create(name, opts) != ERROR_SUCCESS) {
        BIO_printf(sink_, "Unable to create pipe: %s", name.c_str());
        return false;
    }
    thread_ = std::thread([this] { serve(); });
    return true;
}

void status_pipe::serve()
{
    for (;;) {
        pipe_connection reader;
        const DWORD waited = server_.connect(reader);
        if (waited == ERROR_OPERATION_ABORTED)
            return;
        // A peer that is not an administrator has been turned away already: wait again. Any
        // other failure waits a moment first, so it cannot become a busy loop.
        if (waited == ERROR_ACCESS_DENIED)
            continue;
        if (waited != ERROR_SUCCESS) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        const std::string text = build_status_text(slot_);
        // A reader that went away or stopped reading only loses its answer.
        if (!text.empty())
            reader.write(text);
        reader.disconnect();
    }
}

void status_pipe::stop()
{
    if (!thread_.joinable())
        return;
    server_.close();
    thread_.join();
}

} // namespace zub
