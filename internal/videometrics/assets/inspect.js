// Video page program: filled in with the video metrics contract.
