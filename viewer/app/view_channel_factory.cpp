/*
 * Builds the factory the main window uses for its channel: the returned lambda keeps the folder,
 * fills a channel's parts from the context's prompt and dispatcher, and initialises the channel
 * against the context's host before handing it back.
 */
#include "viewer/app/view_channel_factory.h"

#include "viewer/app/view_channel.h"

namespace viewer {

ViewChannelFactory MakeViewChannelFactory(std::string folder) {
    return [folder = std::move(folder)](
               const ChannelContext& context) -> std::unique_ptr<ViewChannelControl> {
        ViewChannelParts parts;
        parts.prompt = &context.prompt;
        parts.dispatcher = &context.dispatcher;
        parts.baseFolder = folder;
        std::unique_ptr<CViewChannel> channel = MakeViewChannel(&context.env, std::move(parts));
        if (channel->Init(&context.host, context.host.ClientRect()) == 0) {
            channel->Release();
            return nullptr;
        }
        return channel;
    };
}

}  // namespace viewer
