vcl 4.1;

# A caching edge in front of a Renovix release origin (Varnish). The list lives seconds, so
# players see a new release soon; the files live long, and the publisher purges the ones a
# release changes when uploading them, before uploading KVR.S. No copy is served past its
# time-to-live: a stale list or file costs a pass, it never breaks a folder, but it is
# never worth serving.
#   varnishd -a :80 -f edge.vcl -s malloc,1g
# The tests run it with ORIGIN_PORT replaced and the list's time-to-live at 1 s.

backend origin {
    .host = "127.0.0.1";
    .port = "ORIGIN_PORT";
}

sub vcl_backend_response {
    if (bereq.url ~ "(?i)/KVR\.S$") {
        set beresp.ttl = LIST_TTL;
    } else {
        set beresp.ttl = 1h;
    }
    set beresp.grace = 0s;
    set beresp.keep = 0s;
}
