vcl 4.1;

# A caching edge in front of a Renovix release origin (Varnish). The list lives seconds, so
# players see a new release soon; the files live long, and the publisher purges the ones a
# release changes when uploading them, before uploading KVR.S. No copy is served past its
# time-to-live: a stale list or file costs a pass, it never breaks a folder, but it is
# never worth serving.
#   varnishd -a :80 -f edge.vcl -s malloc,1g
# The tests run it with ORIGIN_PORT replaced and the list's time-to-live at 1 s.
#
# Range requests are answered from the cached file (Varnish's own range support): a single
# range gets 206; a request for several ranges gets 416, and the library then asks for
# one range at a time. The signed records beside the list (KVR.S.sig, KVR.S.blocks.sig)
# change with it and live as briefly. Block indexes (KVR.S.blocks/) are named by their
# file's digest and never change: they may live as long as the cache keeps them.

backend origin {
    .host = "127.0.0.1";
    .port = "ORIGIN_PORT";
}

sub vcl_backend_response {
    if (bereq.url ~ "(?i)/KVR\.S(\.sig|\.blocks\.sig)?$") {
        set beresp.ttl = LIST_TTL;
    } else if (bereq.url ~ "(?i)/KVR\.S\.blocks/[0-9a-f]{32}$") {
        set beresp.ttl = 30d;
    } else {
        set beresp.ttl = 1h;
    }
    set beresp.grace = 0s;
    set beresp.keep = 0s;
}
