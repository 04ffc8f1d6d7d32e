#!/usr/bin/perl
# Doxygen's input filter: the headers' plain comments are their documentation, read as the code's
# style means them. A comment line of its own documents what follows it, and when a run of
# declarations follows without a blank line between them, the whole run (a getter and its
# setter, overloads, a family of event raisers); a comment after a member or an enumerator
# documents that one.
use strict;
use warnings;

my @lines = <>;
my @out;
my %close;  # line index => indent of a member group that ends before that line
for (my $i = 0; $i < @lines; $i++) {
    push @out, delete($close{$i}) . "///\@}\n" if exists $close{$i};
    my $line = $lines[$i];
    if ($line =~ m{^(\s*)//(?![/!])}) {
        my $indent = $1;
        (my $doc = $line) =~ s{//}{///};
        # A placeholder such as <version> is text, not markup.
        $doc =~ s{<(\w+)>}{\\<$1\\>}g;
        push @out, $doc;
        next if $i + 1 < @lines && $lines[$i + 1] =~ m{^\s*//(?![/!])};
        # The run of declarations under the comment, inside a class: up to a blank line, another
        # comment, an access label or the end of the scope. A run of one needs no group.
        next if $indent eq '';
        my ($end, $depth, $statements) = ($i + 1, 0, 0);
        while ($end < @lines) {
            my $next = $lines[$end];
            last if $depth == 0 && ($next =~ /^\s*$/ || $next =~ m{^\s*//} || $next =~ /^\s*(public|protected|private):/
                                    || $next =~ /^\s*\}/ || $next =~ /^\s*#/);
            $depth += () = $next =~ /\{/g;
            $depth -= () = $next =~ /\}/g;
            $depth = 0 if $depth < 0;
            $statements++ if $depth == 0 && $next =~ /[;}]\s*(\/\/.*)?$/;
            $end++;
        }
        if ($statements > 1) {
            push @out, "${indent}///\@{\n";
            $close{$end} = $indent;
        }
        next;
    }
    $line =~ s#([;,{])(\s*)//(?![/!<])#$1$2///<#;
    push @out, $line;
}
push @out, delete($close{scalar @lines}) . "///\@}\n" if exists $close{scalar @lines};
print @out;
