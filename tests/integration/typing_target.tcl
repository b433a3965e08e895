# The Tk twin of typing_target.py, run with wish: prints {"xid": …} once shown, then its whole
# text as {"text": …} shortly after each change; the line "clear" on standard input empties it
# and answers {"cleared": true}; the line "sync" answers {"synced": true, "text": …} once it has
# handled every event the X server sent it before the line came. With --stall it stops reading its events for 350 ms every
# 700 ms, as a busy application does; "--stall FOR EVERY" gives other times (ms). The keys' text is what Tk gives a binding (%A), kept in
# a variable: a text widget would spend seconds laying out long lines of emoji.
fconfigure stdout -encoding utf-8
fconfigure stdin -encoding utf-8 -blocking 0
wm title . wendrix-typing-target
frame .f -width 480 -height 320
pack .f

set text ""
bind .f <KeyPress> {
    switch -- %K {
        Return { append text "\n" }
        default { append text %A }
    }
}

proc json {s} {
    return "\"[string map {\\ \\\\ \" \\\" \n \\n \t \\t \r \\r} $s]\""
}

set last ""
proc report {} {
    global last text
    if {$text ne $last} {
        set last $text
        puts "{\"text\": [json $text]}"
        flush stdout
    }
    after 40 report
}

proc command {} {
    global last text
    if {[gets stdin line] < 0} {
        if {[eof stdin]} { exit }
        return
    }
    if {[string trim $line] eq "clear"} {
        set text ""
        set last ""
        puts "{\"cleared\": true}"
        flush stdout
    } elseif {[string trim $line] eq "sync"} {
        # The round trip (a pointer query) brings every event sent before it.
        winfo pointerxy .
        update
        puts "{\"synced\": true, \"text\": [json $text]}"
        flush stdout
    }
}

set stall_for 350
set stall_every 700
proc stall {} {
    global stall_for stall_every
    after $stall_for
    after [expr {$stall_every - $stall_for}] stall
}

fileevent stdin readable command
update
# Without a window manager Tk takes no focus it did not set itself.
focus -force .f
update
puts "{\"xid\": [expr {[winfo id .f]}]}"
flush stdout
after 40 report
set at [lsearch -exact $argv --stall]
if {$at >= 0} {
    if {[llength $argv] >= $at + 3} {
        set stall_for [lindex $argv [expr {$at + 1}]]
        set stall_every [lindex $argv [expr {$at + 2}]]
    }
    after $stall_every stall
}
